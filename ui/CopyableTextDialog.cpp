#include "ui/CopyableTextDialog.h"

#include "widgets/EditTextEventFilter.h"
#include "widgets/Message.h"
#include "widgets/SafeText.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

CopyableTextDialog::CopyableTextDialog(const QString& text, QWidget* parent)
    : QDialog(parent), box(new QTextEdit(this)) {
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("自由复制文本"));
    setWindowIcon(QIcon(QStringLiteral(":/img/copy.png")));
    setMinimumSize(200, 200);
    resize(460, 320);
    box->setAcceptRichText(false);
    // A blob with no place to break costs the square of its length to lay out at word
    // boundaries: it wraps anywhere instead, which costs its length.
    if (SafeText::hasLongRun(text, Message::maxUnbrokenRun))
        box->setWordWrapMode(QTextOption::WrapAnywhere);
    box->setPlainText(text); // a peer's text stays text
    EditTextEventFilter::install(box);
    auto* copyAll = new QPushButton(QStringLiteral("复制全部文本"), this);
    copyAll->setObjectName(QStringLiteral("copyAll"));
    connect(copyAll, &QPushButton::clicked, this, &CopyableTextDialog::copyText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(box);
    layout->addWidget(copyAll);
}

void CopyableTextDialog::copyText() {
    QApplication::clipboard()->setText(box->toPlainText());
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("文本已复制到剪切板"),
                             QMessageBox::Ok);
    close();
}
