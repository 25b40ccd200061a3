#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

// The signature pad control of the pad capture dialog: finds pad providers and their pads,
// reports the connected pad's physical size and data range, and sends one OnPadData per pen
// sample. The dialog knows nothing of where the samples come from.
class PadControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int GetNumProviders() = 0;
    virtual QString GetProviderClassID(int index) = 0;
    virtual QString GetProviderDescription(const QString &classId) = 0;
    virtual bool OpenProvider(const QString &classId) = 0;
    // Pads of the provider opened last.
    virtual int GetNumDevices() = 0;
    virtual void OpenConnection(int device) = 0;
    virtual double ConnGetPhysicalX() = 0;
    virtual double ConnGetPhysicalY() = 0;
    virtual qint32 ConnGetDataRangeMinX() = 0;
    virtual qint32 ConnGetDataRangeMaxX() = 0;
    virtual qint32 ConnGetDataRangeMinY() = 0;
    virtual qint32 ConnGetDataRangeMaxY() = 0;

signals:
    // Position in the pad's data units; abs_z is 0 while the pen does not touch.
    void OnPadData(qint32 abs_x, qint32 abs_y, qint32 abs_z, bool fTouch, bool fTap,
                   qint16 bmButtonState, quint32 dwTimeStamp, quint32 dwSequenceNum);
};

// Makes the pad control of a capture dialog; surface is the widget the pen writes on.
using PadControlFactory = std::function<std::unique_ptr<PadControl>(QWidget *surface)>;

// The program's own control (tablet input) unless a test installs another; an empty factory
// restores it.
void setPadControlFactory(PadControlFactory factory);
std::unique_ptr<PadControl> createPadControl(QWidget *surface);
