// The chat window started as the program's main() starts it, timed and measured exactly as
// the empty window is (ExposeProbe.h). Linked like the program: nothing but its library.
//
//   bench_chatwindow [--exit-after-ms MS]

#include "ExposeProbe.h"
#include "app/MainUnit.h"
#include "app/Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const int exitAfterMs = bench::exitAfterMsFrom(argc, argv);
    QApplication app(argc, argv);
    bench::ExposeProbe probe(exitAfterMs);
    app.installEventFilter(&probe);
    prepareApplication(app);
    TForm1 form;
    form.show();
    return app.exec();
}
