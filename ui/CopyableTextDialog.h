#pragma once

#include <QDialog>

class QTextEdit;

// A bubble's text in a box of its own, from which any part can be selected and copied, or the
// whole of it at one click.
class CopyableTextDialog : public QDialog {
    Q_OBJECT

public:
    explicit CopyableTextDialog(const QString& text, QWidget* parent = nullptr);

public Q_SLOTS:
    // The whole text to the clipboard, a word that it is there, and the window closes.
    void copyText();

private:
    QTextEdit* box;
};
