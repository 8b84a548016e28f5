#include "app/Startup.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>
#include <sys/resource.h>

namespace {

void raiseOpenFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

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
    raiseOpenFileLimit();
    installQtTranslations(app);

    // The same image as the installed menu icon; Wayland shells find the
    // taskbar icon through the desktop file name instead.
    QIcon icon;
    for (int size : { 16, 32, 48, 256 })
        icon.addFile(QStringLiteral(":/multichat/io.github.multichat-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.multichat"));
}
