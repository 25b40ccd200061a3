/*
 * Turns the system's tablet events on one widget into pad data. A caller opens the provider by its
 * class id, counts the devices and then opens a connection, which installs an event filter on the
 * surface and fixes the data range. From then on a press, move or release of a pen there leaves
 * through OnPadData, scaled to that range. Until the provider is open the device count is 0 and no
 * connection can be made.
 */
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

// An installed factory takes precedence; setting an empty one brings the tablet control back.
std::unique_ptr<PadControl> createPadControl(QWidget *surface) {
    if (factory()) return factory()(surface);
    return std::make_unique<TabletPadControl>(surface);
}

TabletPadControl::TabletPadControl(QWidget *surface, DeviceList devices)
    : m_surface(surface),
      m_devices(devices ? std::move(devices) : DeviceList(systemTablets)),
      m_usesSystemDevices(!devices) {}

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

// An unknown id also closes a provider that was opened before.
bool TabletPadControl::OpenProvider(const QString &classId) {
    m_providerOpen = classId == QLatin1String(kClassId);
    return m_providerOpen;
}

int TabletPadControl::GetNumDevices() {
    if (!m_providerOpen) return 0;
    int devices = int(m_devices().size());
#ifdef Q_OS_WIN
    // Windows makes a pen known to the program only at its first use: a system that takes
    // pen input is taken to have one.
    if (devices == 0 && m_usesSystemDevices) devices = 1;
#endif
    return devices;
}

// The index is checked against the count but not kept: pen events on the surface are reported
// whichever device they come from.
void TabletPadControl::OpenConnection(int device) {
    if (!m_providerOpen || device < 0 || device >= GetNumDevices() || !m_surface) return;
    if (!m_connected) {
        m_surface->installEventFilter(this);
        // Taken at the first connection only: a surface of 400 x 100 pixels gives 64000 x 16000
        // units.
        m_range = m_surface->size() * kUnitsPerPixel;
    }
    m_connected = true;
}

bool TabletPadControl::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (watched != m_surface || (type != QEvent::TabletPress && type != QEvent::TabletMove &&
                                 type != QEvent::TabletRelease))
        return PadControl::eventFilter(watched, event);
    const auto *tablet = static_cast<QTabletEvent *>(event);
    // Where on the surface, as a share of its size now, within the range given at connection.
    const QSizeF surface = m_surface->size().expandedTo(QSize(1, 1));
    // With a range of 64000, x = 200 gives 32000 on a surface 400 wide, and 16000 once it is 800
    // wide.
    const QPointF at(tablet->position().x() / surface.width() * m_range.width(),
                     tablet->position().y() / surface.height() * m_range.height());
    // A pen that touches has z of at least 1, whatever pressure its driver reports.
    const bool touching = type != QEvent::TabletRelease &&
                          (tablet->pressure() > 0 || (tablet->buttons() & Qt::LeftButton));
    // Pressure 0.5 gives 512; a pen with its tip button down but no pressure gives 1.
    const qint32 z = touching ? qBound(1, int(std::lround(tablet->pressure() * 1023)), 1023) : 0;
    emit OnPadData(qint32(std::lround(at.x())), qint32(std::lround(at.y())), z, touching, false,
                   qint16(tablet->buttons()), quint32(tablet->timestamp()), ++m_sequence);
    event->accept();  // no mouse events are made from it
    return true;
}
