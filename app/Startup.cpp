#include "app/Startup.h"

#include "app/Accessibility.h"
#include "app/ChatViewAccessible.h"
#include "net/SocketLimit.h"

#include <QAccessible>
#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

constexpr int IconSizes[] = { 16, 32, 48, 256 };

// The window icon, its files read when an image of it is first wanted: on X11 as the
// window is created, on Wayland and the offscreen platform never (the shell goes by
// the desktop file name). Reading them first looks through Qt's image plugins, which
// cost start-up a few milliseconds for nothing there.
class IconFilesEngine : public QIconEngine
{
public:
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(
        const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        // As the files would say, without reading them: one image of each size, for the
        // normal mode only.
        QList<QSize> sizes;
        if (mode == QIcon::Normal && state == QIcon::Off) {
            for (int size : IconSizes)
                sizes.append(QSize(size, size));
        }
        return sizes;
    }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("multichat-icon-files"); }
    QIconEngine *clone() const override { return new IconFilesEngine(*this); }

private:
    const QIcon &icon()
    {
        if (m_icon.isNull()) {
            for (int size : IconSizes)
                m_icon.addFile(QStringLiteral(":/multichat/io.github.multichat-%1.png").arg(size));
        }
        return m_icon;
    }

    QIcon m_icon;
};

} // namespace

void installQtTranslations(QCoreApplication &app)
{
    // The interface is Russian whatever the user's locale, so Qt's texts are too.
    auto *translator = new QTranslator(&app);
    if (translator->load(
            QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

void prepareApplication(QApplication &app)
{
    net::raiseSocketLimit();
    installQtTranslations(app);
    // Before any window: Qt keeps the first interface it makes for a widget.
    QAccessible::installFactory(&ChatViewAccessible::create);
    accessibility::installInterfaces();

    // The same image as the installed menu icon; Wayland shells find the
    // taskbar icon through the desktop file name instead.
    QApplication::setWindowIcon(QIcon(new IconFilesEngine));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.multichat"));
}
