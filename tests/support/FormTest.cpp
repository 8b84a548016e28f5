/*
 * Builds a fresh window for each test and destroys it afterwards.
 */
#include "support/FormTest.h"

#include "support/Wire.h"

#include <QTest>

QStringList FormTest::log() const
{
    return wire::memoLines(*form);
}

void FormTest::init()
{
    form = std::make_unique<TForm1>();
    form->setErrorReporter(&errors);
    form->show();
    // Errors recorded while showing are dropped; those from prepare() stay.
    errors.texts.clear();
    prepare();
}

void FormTest::cleanup()
{
    form.reset();
}
