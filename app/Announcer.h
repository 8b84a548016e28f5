#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// Tells a screen reader what has just happened, wherever the focus is: a hidden widget
// whose accessible role is a notification, given the text and shown for a moment (a
// screen reader speaks a notification as it appears; it stays silent on text added to
// a view without the focus). Everything said in one turn of the event loop becomes one
// utterance, and a burst of chat lines is read as its last line and how many came
// with it, never line by line. It takes no focus and is never left visible.
class Announcer : public QWidget
{
    Q_OBJECT
public:
    explicit Announcer(QWidget *window);

    // Lines that have just appeared in the chat area, as shown there.
    void announceLines(const QStringList &lines);
    // The program's own words, such as a button's new caption; said before the lines.
    void announce(const QString &phrase);

    // What is being announced, or was last.
    QString text() const { return m_text; }

    // "ещё N строк" with the right form of the word.
    static QString moreLines(qsizetype count);

Q_SIGNALS:
    // The text has just been shown to a screen reader.
    void presented(const QString &text);

private:
    void present();

    QTimer m_present;
    QStringList m_phrases;
    QString m_lastLine;
    qsizetype m_lineCount = 0;
    QString m_text;
};
