#include "widgets/DeviceSelector.h"

#include "widgets/DeviceItem.h"
#include "widgets/DeviceSelectorThread.h"
#include "widgets/DeviceTexts.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>

namespace {

constexpr int selectorWidth = 270;
constexpr int selectorHeight = 330;

struct CopyAction {
    const char* label;
    QString (*text)(const Device&);
};

const CopyAction copyActions[] = {
    {"复制IP", [](const Device& d) { return d.getDevIp(); }},
    {"复制名称", [](const Device& d) { return d.getDevName(); }},
    {"复制网页地址", &DeviceTexts::webAddress},
    {"复制所有", &DeviceTexts::summary},
};

// Thin lines between the rows and no focus frame (a row stands out by the selection the arrow
// keys move); the theme keeps the colours of the list and of its hovered and selected rows.
constexpr const char* listStyle =
    "QListWidget#selectorListWidget { outline: none; }"
    "QListWidget#selectorListWidget::item { border-bottom: 1px solid rgba(138, 147, 163, 0.18); }";

} // namespace

DeviceSelector::DeviceSelector(PickCallback callback, bool showAllEntry, DeviceSource source,
                               QWidget* parent)
    : QWidget(parent), callback(std::move(callback)), showAllEntry(showAllEntry),
      source(std::move(source)), list(new QListWidget(this)) {
    setObjectName(QStringLiteral("DeviceSelector"));
    setWindowTitle(QStringLiteral("选择设备"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(selectorWidth, selectorHeight);

    list->setObjectName(QStringLiteral("selectorListWidget"));
    list->setGeometry(0, 0, selectorWidth, selectorHeight);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(QLatin1String(listStyle));
    QMetaObject::connectSlotsByName(this);

    connect(this, &DeviceSelector::sigUpdateList, this, &DeviceSelector::slotUpdateListUI);
    slotUpdateListUI();
    refreshThread = std::make_unique<DeviceSelectorThread>(this, this->source);
    refreshThread->start();
}

DeviceSelector::~DeviceSelector() {
    stopRefreshing();
}

Device DeviceSelector::allDevicesEntry() {
    Device everyone;
    everyone.setDevName(QStringLiteral("所有设备"));
    everyone.setDevMode(-1);
    return everyone;
}

void DeviceSelector::slotUpdateListUI() {
    if (closed)
        return; // a rebuild queued before the pick or the close
    list->clear();
    if (showAllEntry)
        addRow(allDevicesEntry());
    const std::map<QString, Device> online = source();
    for (const auto& [key, device] : online)
        addRow(device);
    // A current row keeps the list from selecting its first row when it takes the focus, so the
    // window opens with nothing picked in advance.
    list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    list->update();
    deviceCount = int(online.size());
}

void DeviceSelector::addRow(const Device& device) {
    auto* item = new QListWidgetItem(list);
    item->setSizeHint(QSize(width() - 25, DeviceItem::rowHeight));
    auto* row = new DeviceItem(list->viewport());
    row->setDevice(device);
    list->setItemWidget(item, row);
}

const Device* DeviceSelector::deviceOf(QListWidgetItem* item) const {
    const auto* row = item ? qobject_cast<DeviceItem*>(list->itemWidget(item)) : nullptr;
    return row ? &row->getDevice() : nullptr;
}

void DeviceSelector::on_selectorListWidget_itemClicked(QListWidgetItem* item) {
    const Device* device = deviceOf(item);
    if (!device || closed)
        return;
    const Device picked = *device;
    // The callback may run an event loop of its own (a question to the user); no rebuild may
    // delete this row under the list's click handling meanwhile.
    stopRefreshing();
    callback(picked);
    close();
}

void DeviceSelector::on_selectorListWidget_customContextMenuRequested(const QPoint& pos) {
    const Device* device = deviceOf(list->itemAt(pos));
    if (!device || device->getDevMode() == -1)
        return;
    const Device target = *device;
    QMenu menu(this);
    for (const CopyAction& action : copyActions)
        menu.addAction(QString::fromUtf8(action.label))->setData(QString(action.text(target)));
    // The list may be rebuilt while the menu is open; the texts were taken when it opened.
    if (const QAction* chosen = menu.exec(list->viewport()->mapToGlobal(pos)))
        copyAndClose(chosen->data().toString());
}

void DeviceSelector::copyAndClose(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    close();
}

void DeviceSelector::closeEvent(QCloseEvent* event) {
    stopRefreshing();
    QWidget::closeEvent(event);
}

void DeviceSelector::stopRefreshing() {
    closed = true;
    if (!refreshThread)
        return;
    refreshThread->wake();
    refreshThread->wait();
}
