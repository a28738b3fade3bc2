#pragma once

#include <QDialog>

class QTextEdit;

// A bubble's text in a box of its own, from which any part can be selected and copied.
class CopyableTextDialog : public QDialog {
    Q_OBJECT

public:
    explicit CopyableTextDialog(const QString& text, QWidget* parent = nullptr);

private:
    QTextEdit* box;
};
