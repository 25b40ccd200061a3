#include "signoff/tabletpad.h"

#include <QInputDevice>
#include <QTabletEvent>
#include <QWidget>
#include <cmath>

namespace {
PadControlFactory &factory() {
    static PadControlFactory installed;
    return installed;
}
}  // namespace

void setPadControlFactory(PadControlFactory replacement) {
    factory() = std::move(replacement);
}

std::unique_ptr<PadControl> createPadControl(QWidget *surface) {
    if (factory()) return factory()(surface);
    return std::make_unique<TabletPadControl>(surface);
}

TabletPadControl::TabletPadControl(QWidget *surface, DeviceList devices)
    : m_surface(surface), m_devices(devices ? std::move(devices) : DeviceList(systemTablets)) {}

QList<const QInputDevice *> TabletPadControl::systemTablets() {
    QList<const QInputDevice *> tablets;
    for (const QInputDevice *device : QInputDevice::devices()) {
        const auto type = device->type();
        if (type == QInputDevice::DeviceType::Stylus ||
            type == QInputDevice::DeviceType::Airbrush || type == QInputDevice::DeviceType::Puck)
            tablets.append(device);
    }
    return tablets;
}

int TabletPadControl::GetNumProviders() {
    return 1;
}

QString TabletPadControl::GetProviderClassID(int index) {
    return index == 0 ? QString::fromLatin1(kClassId) : QString();
}

QString TabletPadControl::GetProviderDescription(const QString &classId) {
    if (classId != QLatin1String(kClassId)) return {};
    return QStringLiteral("Pen tablets and signature pads of the system's tablet input");
}

bool TabletPadControl::OpenProvider(const QString &classId) {
    m_providerOpen = classId == QLatin1String(kClassId);
    return m_providerOpen;
}

int TabletPadControl::GetNumDevices() {
    return m_providerOpen ? int(m_devices().size()) : 0;
}

void TabletPadControl::OpenConnection(int device) {
    if (!m_providerOpen || device < 0 || device >= m_devices().size() || !m_surface) return;
    if (!m_connected) m_surface->installEventFilter(this);
    m_connected = true;
}

qint32 TabletPadControl::ConnGetDataRangeMaxX() {
    return m_surface ? qint32(m_surface->width()) * kUnitsPerPixel : 0;
}

qint32 TabletPadControl::ConnGetDataRangeMaxY() {
    return m_surface ? qint32(m_surface->height()) * kUnitsPerPixel : 0;
}

bool TabletPadControl::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (watched != m_surface || (type != QEvent::TabletPress && type != QEvent::TabletMove &&
                                 type != QEvent::TabletRelease))
        return PadControl::eventFilter(watched, event);
    const auto *tablet = static_cast<QTabletEvent *>(event);
    const QPointF at = tablet->position() * kUnitsPerPixel;
    // A pen that touches has z of at least 1, whatever pressure its driver reports.
    const bool touching = type != QEvent::TabletRelease &&
                          (tablet->pressure() > 0 || (tablet->buttons() & Qt::LeftButton));
    const qint32 z = touching ? qBound(1, int(std::lround(tablet->pressure() * 1023)), 1023) : 0;
    emit OnPadData(qint32(std::lround(at.x())), qint32(std::lround(at.y())), z, touching, false,
                   qint16(tablet->buttons()), quint32(tablet->timestamp()), ++m_sequence);
    event->accept();  // no mouse events are made from it
    return true;
}
