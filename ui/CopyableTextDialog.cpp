#include "ui/CopyableTextDialog.h"

#include "ui/EditTextEventFilter.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

CopyableTextDialog::CopyableTextDialog(const QString& text, QWidget* parent)
    : QDialog(parent), box(new QTextEdit(this)) {
    setWindowTitle(QStringLiteral("自由复制文本"));
    resize(460, 320);
    box->setAcceptRichText(false);
    box->setPlainText(text); // a peer's text stays text
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->installEventFilter(EditTextEventFilter::getInstance());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(box);
    layout->addWidget(buttons);
}
