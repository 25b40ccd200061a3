#pragma once

#include <QList>
#include <QPointer>
#include <functional>

#include "signoff/padcontrol.h"

class QInputDevice;

// The pad control on the system's tablet input: pen tablets and signature pads that present
// themselves as tablets are its pads. One provider; its pads are the system's stylus, airbrush
// and puck devices. Positions are reported in 1/160 pixel of the writing surface, with a
// physical size of 1 x 1, so the dialog's default factor of 160 draws one pixel per pixel.
// The pen's pressure is z (1 to 1023 while it touches, 0 when it is lifted).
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
    qint32 ConnGetDataRangeMaxX() override;
    qint32 ConnGetDataRangeMinY() override { return 0; }
    qint32 ConnGetDataRangeMaxY() override;

    static QList<const QInputDevice *> systemTablets();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_surface;
    DeviceList m_devices;
    bool m_providerOpen = false;
    bool m_connected = false;
    quint32 m_sequence = 0;
};
