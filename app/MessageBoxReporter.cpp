#include "app/MessageBoxReporter.h"

#include <QGuiApplication>
#include <QMessageBox>

void MessageBoxReporter::show(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
        text, QMessageBox::Ok, m_parent);
    // Messages can carry text from the network or the user: never rich text.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}
