#pragma once

#include <QList>
#include <QPointer>
#include <QSize>
#include <functional>

#include "signoff/padcontrol.h"

class QInputDevice;

// The pad control on the system's tablet input: pen tablets and signature pads that present
// themselves as tablets are its pads. One provider; its pads are the system's stylus, airbrush
// and puck devices. The data range is fixed when the pad is connected: 160 units for each pixel
// of the writing surface then, with a physical size of 1 x 1. Positions are reported within that
// range wherever the surface has been resized to since, so the pen draws where it writes for any
// factor the dialog divides by. The pen's pressure is z (1 to 1023 while it touches, 0 when it
// is lifted).
class TabletPadControl final : public PadControl {
    Q_OBJECT
public:
    static constexpr int kUnitsPerPixel = 160;
    static constexpr char kClassId[] = "{TabletInput}";

    using DeviceList = std::function<QList<const QInputDevice *>()>;
    // devices lists the pads; by default the system's tablet devices.
    explicit TabletPadControl(QWidget *surface, DeviceList devices = {});

    int GetNumProviders() override;
    QString GetProviderClassID(int index) override;
    QString GetProviderDescription(const QString &classId) override;
    bool OpenProvider(const QString &classId) override;
    int GetNumDevices() override;
    void OpenConnection(int device) override;
    double ConnGetPhysicalX() override { return 1.0; }
    double ConnGetPhysicalY() override { return 1.0; }
    qint32 ConnGetDataRangeMinX() override { return 0; }
    qint32 ConnGetDataRangeMaxX() override { return m_range.width(); }
    qint32 ConnGetDataRangeMinY() override { return 0; }
    qint32 ConnGetDataRangeMaxY() override { return m_range.height(); }

    static QList<const QInputDevice *> systemTablets();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_surface;
    DeviceList m_devices;
    bool m_providerOpen = false;
    bool m_connected = false;
    QSize m_range;  // data units, fixed at connection
    bool m_usesSystemDevices;
    quint32 m_sequence = 0;
};
