#include "app/MainUnit.h"
#include "app/Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    prepareApplication(app);
    TForm1 Form1;
    Form1.show();
    return app.exec();
}
