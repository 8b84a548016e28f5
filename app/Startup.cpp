#include "app/Startup.h"

#include <QApplication>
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

void prepareApplication(QApplication &app)
{
    raiseOpenFileLimit();

    // The interface is Russian whatever the user's locale, so Qt's texts are too.
    auto *translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_ru"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}
