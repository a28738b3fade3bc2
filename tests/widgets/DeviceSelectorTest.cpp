/*
 * Drives the device picker as a user would and checks its rows, its window, its refresh and its
 * context menu. Row tests feed one Device to a DeviceItem and compare its labels and pictures with
 * expected values. Selector tests share a fixture: the selector reads its devices from a FakePeers
 * object that a test may change while the window is open, and a picked device comes back through a
 * callback into a vector. A background thread polls that source about once a second, so these
 * tests wait on conditions, or for longer than one poll when nothing may happen. Menu tests queue
 * their answer before the menu opens, because the menu runs its own event loop.
 */
#include "widgets/DeviceSelector.h"
#include "FakePeers.h"
#include "support/QtPrinters.h"
#include "widgets/DeviceItem.h"
#include "widgets/DeviceTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Expected for any device kind in these cases other than 1 (phone) and 2 (Windows), including the
// entry that stands for all devices.
const QString generic = QStringLiteral(":/img/ic_launcher_32.png");

// Renders a resource as the expected image for a label: at pixel ratio 1.0, within a box of the
// given side, and in ARGB32. QImage equality compares pixels, so shown() converts to the same
// format.
QImage picture(const QString& path, int box) {
    return QIcon(path)
        .pixmap(QSize(box, box), 1.0)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

QImage shown(const QLabel* label) {
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Finds a label of the row by object name. A function that returns a value cannot use ASSERT_NE,
// so a missing label is recorded with EXPECT_NE.
QLabel* part(const QWidget* row, const char* name) {
    auto* label = row->findChild<QLabel*>(QLatin1String(name));
    EXPECT_NE(label, nullptr) << name;
    return label;
}

QListWidget* listOf(const DeviceSelector* selector) {
    return selector->findChild<QListWidget*>(QStringLiteral("selectorListWidget"));
}

// The row is the widget set on the list item; qobject_cast gives null if that widget is not a
// DeviceItem.
DeviceItem* rowAt(const DeviceSelector* selector, int index) {
    QListWidget* list = listOf(selector);
    return qobject_cast<DeviceItem*>(list->itemWidget(list->item(index)));
}

// Takes names from the devices behind the rows, not from the labels, so they carry no "(V4)"
// suffix and no replaced characters.
QStringList rowNames(const DeviceSelector* selector) {
    QStringList names;
    for (int i = 0; i < listOf(selector)->count(); ++i)
        names << rowAt(selector, i)->getDevice().getDevName();
    return names;
}

// ---- one row -------------------------------------------------------------------------------

struct BatteryCase {
    int level;
    // 1 means charging; 0 and -1 are both expected to look like a device that is not charging.
    signed char charge;
    const char* picture; // null: no battery shown
    const char* colour;
};

class BatteryRow : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(BatteryRow, ShowsIconAndColourByLevelAndCharge) {
    const BatteryCase c = GetParam();
    DeviceItem row;
    row.setDevice(makeDevice("Pixel", "10.0.0.7", 5856, 1, 4, c.level, c.charge));
    QLabel* icon = part(&row, "batteryIcon");
    QLabel* percent = part(&row, "batteryLabel");
    if (!c.picture) {
        // isHidden, not isVisible: the row itself is not shown here, so isVisible would be false
        // for its children whatever setDevice did.
        EXPECT_TRUE(icon->isHidden());
        EXPECT_TRUE(percent->isHidden());
        return;
    }
    EXPECT_FALSE(icon->isHidden());
    EXPECT_FALSE(percent->isHidden());
    EXPECT_EQ(shown(icon), picture(QLatin1String(c.picture), DeviceItem::batteryIconSize));
    EXPECT_EQ(percent->text(), QString::number(c.level) + '%');
    EXPECT_EQ(percent->styleSheet(), QStringLiteral("QLabel { color : %1; }").arg(c.colour));
}

// The values sit on both sides of each step: 81 takes battery4 and 80 battery3, 61 and 60, 41 and
// 40, 11 and 10 likewise. Charging overrides the level, so 30 turns from yellow battery1 to the
// green charging picture. A level of 0 or below hides the battery even when the charge is 1.
INSTANTIATE_TEST_SUITE_P(Levels, BatteryRow,
                         ::testing::Values(BatteryCase{100, 0, ":/img/ic_battery4.png", "#00bd0d"},
                                           BatteryCase{85, 0, ":/img/ic_battery4.png", "#00bd0d"},
                                           BatteryCase{81, -1, ":/img/ic_battery4.png", "#00bd0d"},
                                           BatteryCase{80, 0, ":/img/ic_battery3.png", "#00bd0d"},
                                           BatteryCase{101, 0, ":/img/ic_battery3.png", "#00bd0d"},
                                           BatteryCase{61, 0, ":/img/ic_battery3.png", "#00bd0d"},
                                           BatteryCase{60, 0, ":/img/ic_battery2.png", "#65a30d"},
                                           BatteryCase{50, 0, ":/img/ic_battery2.png", "#65a30d"},
                                           BatteryCase{41, 0, ":/img/ic_battery2.png", "#65a30d"},
                                           BatteryCase{40, 0, ":/img/ic_battery1.png", "#eab308"},
                                           BatteryCase{11, 0, ":/img/ic_battery1.png", "#eab308"},
                                           BatteryCase{10, 0, ":/img/ic_battery0.png", "#dc2626"},
                                           BatteryCase{5, 0, ":/img/ic_battery0.png", "#dc2626"},
                                           BatteryCase{1, -1, ":/img/ic_battery0.png", "#dc2626"},
                                           BatteryCase{30, 1, ":/img/ic_charging.png", "#00bd0d"},
                                           BatteryCase{5, 1, ":/img/ic_charging.png", "#00bd0d"},
                                           BatteryCase{0, 0, nullptr, nullptr},
                                           BatteryCase{-1, -1, nullptr, nullptr},
                                           BatteryCase{0, 1, nullptr, nullptr}));

// The icon comparisons above mean something only if every picture is there and they differ.
TEST(Pictures, EveryPictureIsThereAndDistinct) {
    // Each picture is compared with the ones before it, so the nine entries give 36 pairs.
    const std::vector<std::pair<QString, int>> all = {
        {":/img/ic_battery0.png", DeviceItem::batteryIconSize},
        {":/img/ic_battery1.png", DeviceItem::batteryIconSize},
        {":/img/ic_battery2.png", DeviceItem::batteryIconSize},
        {":/img/ic_battery3.png", DeviceItem::batteryIconSize},
        {":/img/ic_battery4.png", DeviceItem::batteryIconSize},
        {":/img/ic_charging.png", DeviceItem::batteryIconSize},
        {":/img/ic_phone.png", DeviceItem::kindIconSize},
        {":/img/ic_win.png", DeviceItem::kindIconSize},
        {generic, DeviceItem::kindIconSize}};
    for (size_t i = 0; i < all.size(); ++i) {
        const QImage a = picture(all[i].first, all[i].second);
        // Must stop the test: two missing pictures would both be null images, and null images
        // compare equal.
        ASSERT_FALSE(a.isNull()) << all[i].first.toStdString();
        // QIcon shrinks a picture to fit the box but does not enlarge it, hence an upper bound and
        // not an exact size.
        EXPECT_LE(a.width(), all[i].second);
        EXPECT_LE(a.height(), all[i].second);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(a, picture(all[j].first, all[j].second))
                << all[i].first.toStdString() << " " << all[j].first.toStdString();
    }
}

struct RowCase {
    Device device;
    QString name; // as the name label shows it
    QString kindPicture;
};

class DeviceRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(DeviceRow, ShowsNameVersionAddressAndKind) {
    const RowCase& c = GetParam();
    DeviceItem row;
    row.setDevice(c.device);
    EXPECT_EQ(row.getDevice().getUniqueUUid(), c.device.getUniqueUUid());
    QLabel* name = part(&row, "nameLabel");
    QLabel* ip = part(&row, "ipLabel");
    EXPECT_EQ(name->text(), c.name);
    // A QLabel guesses the format by default and would render a name such as "<b>x</b>" as markup;
    // plain text has to be set explicitly.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(ip->textFormat(), Qt::PlainText);
    EXPECT_EQ(ip->text(), c.device.getDevIp());
    // A device without an address hides its label instead of leaving an empty line; the entry for
    // all devices covers this case.
    EXPECT_EQ(ip->isHidden(), c.device.getDevIp().isEmpty());
    EXPECT_EQ(shown(part(&row, "kindIcon")), picture(c.kindPicture, DeviceItem::kindIconSize));
}

// The suffix is the data version, the fifth argument of makeDevice, and the picture follows the
// fourth: 1 is the phone, 2 the Windows picture, while 7, 0 and the -1 of the entry for all
// devices fall back to the generic one.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DeviceRow,
    ::testing::Values(
        RowCase{makeDevice("Pixel 8", "192.168.1.20", 5856, 1, 4, 85, 0), "Pixel 8 (V4)",
                ":/img/ic_phone.png"},
        RowCase{makeDevice("书房电脑", "192.168.1.5", 4546, 2, 5, -1, -1), "书房电脑 (V5)",
                ":/img/ic_win.png"},
        RowCase{makeDevice("Tablet", "10.1.2.3", 5856, 7, 3, 50, 0), "Tablet (V3)", generic},
        RowCase{makeDevice("Box", "10.1.2.4", 5856, 0, 0, 50, 0), "Box (V0)", generic},
        RowCase{DeviceSelector::allDevicesEntry(), "所有设备 (V0)", generic}));

// Peer names arrive from the network: markup stays text, controls become visible and cannot
// reorder the row.
struct NameCase {
    const char16_t* name;
    const char16_t* label;
};

class PeerName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PeerName, IsShownAsVisiblePlainText) {
    const NameCase c = GetParam();
    DeviceItem row;
    row.setDevice(makeDevice(QString::fromUtf16(c.name), "10.0.0.9", 5856, 2, 4, -1, -1));
    EXPECT_EQ(part(&row, "nameLabel")->text(), QString::fromUtf16(c.label));
    // Only the label is rewritten; the device keeps the raw name, which the copy actions later put
    // on the clipboard.
    EXPECT_EQ(row.getDevice().getDevName(), QString::fromUtf16(c.name));
}

// ASCII controls become their Unicode control pictures, 0x2400 plus the code: newline 0x0A gives
// U+240A, and delete has its own, U+2421. Direction marks, line separators and C1 controls become
// <U+XXXX>. Hebrew letters stay, and so does the zero-width joiner inside the family emoji, which
// would otherwise fall apart into separate people.
INSTANTIATE_TEST_SUITE_P(
    Names, PeerName,
    ::testing::Values(NameCase{u"<b>big</b> <img src=x>", u"<b>big</b> <img src=x> (V4)"},
                      NameCase{u"evil\u202Etxt.exe", u"evil<U+202E>txt.exe (V4)"},
                      NameCase{u"a\u2066b\u2069c\u200Fd", u"a<U+2066>b<U+2069>c<U+200F>d (V4)"},
                      NameCase{u"two\nlines\r", u"two\u240Alines\u240D (V4)"},
                      NameCase{u"bell\u0007tab\t", u"bell\u2407tab\u2409 (V4)"},
                      NameCase{u"del\u007F c1\u0085", u"del\u2421 c1<U+0085> (V4)"},
                      NameCase{u"line\u2028para\u2029", u"line<U+2028>para<U+2029> (V4)"},
                      NameCase{u"שלום", u"שלום (V4)"},
                      NameCase{u"👨‍👩‍👧 家", u"👨‍👩‍👧 家 (V4)"}));

// ---- the selector --------------------------------------------------------------------------

class Selector : public ::testing::Test {
protected:
    void SetUp() override {
        peers->add(makeDevice("Zed phone", "192.168.1.9", 5856, 1, 4, 85, 0));
        peers->add(makeDevice("Alpha PC", "192.168.1.10", 5856, 2, 5, -1, -1));
    }
    // Works whether or not the selector has already destroyed itself, since the QPointer is then
    // null and deleting null does nothing. It runs before the fixture's members go, which the
    // selector's callback still refers to.
    void TearDown() override { delete selector.data(); }

    // Replaces the pointer without deleting an earlier selector, so a test that opens several
    // waits for the previous one to be gone first. The return comes after the window is exposed,
    // so mouse clicks can reach it.
    DeviceSelector* open(bool showAllEntry) {
        selector = new DeviceSelector([this](Device d) { picks.push_back(d); }, showAllEntry,
                                      FakePeers::sourceOf(peers));
        selector->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(selector.data()));
        return selector;
    }
    // Closed here means destroyed, not just hidden. The wait processes events, which a deferred
    // deletion needs.
    bool closesSoon() {
        return QTest::qWaitFor([this] { return selector.isNull(); }, 2000);
    }

    std::shared_ptr<FakePeers> peers = std::make_shared<FakePeers>();
    // Turns null by itself when the selector is destroyed, which is how the tests observe a window
    // that deletes itself.
    QPointer<DeviceSelector> selector;
    std::vector<Device> picks;
};

TEST_F(Selector, IsTheFixedModalWindowOfItsName) {
    open(false);
    EXPECT_EQ(selector->objectName(), QStringLiteral("DeviceSelector"));
    EXPECT_EQ(selector->windowTitle(), QStringLiteral("选择设备"));
    EXPECT_EQ(selector->size(), QSize(270, 330));
    // Equal minimum and maximum sizes are what makes the window impossible to resize.
    EXPECT_EQ(selector->minimumSize(), selector->maximumSize());
    EXPECT_EQ(selector->windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(selector->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(selector->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(selector->windowFlags() & Qt::WindowCloseButtonHint);
    QListWidget* list = listOf(selector);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->geometry(), QRect(0, 0, 270, 330));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
}

struct ListCase {
    bool showAllEntry;
    // Real devices only: the entry for all devices adds a row but is not counted, neither here nor
    // by getDeviceCount.
    int peerCount;
    QStringList names;
};

class SelectorList : public Selector, public ::testing::WithParamInterface<ListCase> {};

TEST_P(SelectorList, HasOneRowPerDeviceInAddressOrder) {
    const ListCase& c = GetParam();
    if (c.peerCount == 0) {
        // Swapping the source works because it happens before open(), which hands peers to the
        // selector; the two devices from SetUp go with the old object.
        peers = std::make_shared<FakePeers>();
    } else if (c.peerCount == 3) {
        peers->add(makeDevice("Mid", "192.168.1.100", 4546, 0, 3, 40, 1));
    }
    open(c.showAllEntry);
    EXPECT_EQ(rowNames(selector), c.names);
    EXPECT_EQ(selector->getDeviceCount(), c.peerCount);
    QListWidget* list = listOf(selector);
    for (int i = 0; i < list->count(); ++i)
        EXPECT_EQ(list->item(i)->sizeHint(), QSize(270 - 25, 50));
    if (c.showAllEntry) {
        // Callers can tell this entry from a real device by its empty address; the kind, battery
        // and charge are all -1.
        const Device first = rowAt(selector, 0)->getDevice();
        EXPECT_TRUE(first.getDevIp().isEmpty());
        EXPECT_EQ(first.getDevMode(), -1);
        EXPECT_EQ(first.getBatteryLevel(), -1);
        EXPECT_EQ(first.getChargeStatus(), -1);
        EXPECT_EQ(first.getDataVersion(), 0);
    }
}

// The map is ordered by its key text: "192.168.1.100:" < "192.168.1.10:" < "192.168.1.9:".
INSTANTIATE_TEST_SUITE_P(Entries, SelectorList,
                         ::testing::Values(ListCase{true, 2, {"所有设备", "Alpha PC", "Zed phone"}},
                                           ListCase{false, 2, {"Alpha PC", "Zed phone"}},
                                           ListCase{false, 3, {"Mid", "Alpha PC", "Zed phone"}},
                                           ListCase{true, 0, {"所有设备"}},
                                           ListCase{false, 0, {}}));

TEST_F(Selector, RebuildsWhenTheNumberOfDevicesChanges) {
    open(true);
    ASSERT_EQ(listOf(selector)->count(), 3);
    const Device third = makeDevice("Newcomer", "192.168.1.50", 5856, 1, 4, 20, 0);
    peers->add(third);
    // Three devices and the entry for all of them make 4 rows. The wait leaves time for more than
    // one poll.
    EXPECT_TRUE(QTest::qWaitFor([this] { return listOf(selector)->count() == 4; }, 2500));
    EXPECT_EQ(selector->getDeviceCount(), 3);
    EXPECT_EQ(rowNames(selector), QStringList({"所有设备", "Alpha PC", "Newcomer", "Zed phone"}));
    peers->remove(third);
    EXPECT_TRUE(QTest::qWaitFor([this] { return listOf(selector)->count() == 3; }, 2500));
    EXPECT_EQ(selector->getDeviceCount(), 2);
}

// Pins down that a rebuild is triggered by the number of devices: one leaves and one arrives, the
// count stays 2, and the old rows remain, Alpha PC included.
TEST_F(Selector, ADeviceReplacedWithinOnePollLeavesTheListAsItWas) {
    open(false);
    peers->remove(makeDevice("Alpha PC", "192.168.1.10", 5856, 2, 5, -1, -1));
    peers->add(makeDevice("Beta PC", "192.168.1.11", 5856, 2, 5, -1, -1));
    // Read after both changes, so the polls counted from here on see the new set of devices.
    const int before = peers->callCount();
    // Two polls of the refresh thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peers->callCount() >= before + 2; }, 3000));
    // Lets anything the refresh thread has queued for the window be delivered before the rows are
    // read.
    QTest::qWait(50);
    EXPECT_EQ(rowNames(selector), QStringList({"Alpha PC", "Zed phone"}));
}

TEST_F(Selector, PickingARowHandsOverThatDeviceOnceAndCloses) {
    for (int index : {0, 1, 2}) {
        picks.clear();
        open(true);
        QListWidget* list = listOf(selector);
        // A copy, because the row and its device disappear with the selector after the click.
        const Device expected = rowAt(selector, index)->getDevice();
        // Item views receive mouse events in their viewport, and visualItemRect is given in
        // viewport coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(index)).center());
        // The callback has run by the time mouseClick returns; stopping here on a wrong count
        // protects the accesses to picks[0].
        ASSERT_EQ(picks.size(), 1u) << index;
        EXPECT_EQ(picks[0].getDevName(), expected.getDevName());
        EXPECT_EQ(picks[0].getDevIp(), expected.getDevIp());
        EXPECT_EQ(picks[0].getDevPort(), expected.getDevPort());
        EXPECT_EQ(picks[0].getDevMode(), expected.getDevMode());
        EXPECT_EQ(picks[0].getUniqueUUid(), expected.getUniqueUUid());
        // The selector must be gone before the next round assigns a new one to the same pointer.
        EXPECT_TRUE(closesSoon()) << index;
    }
    // picks still holds the last round, index 2: row 0 is the entry for all devices, row 1 Alpha
    // PC and row 2 Zed phone.
    EXPECT_EQ(picks[0].getDevName(), QStringLiteral("Zed phone"));
}

TEST_F(Selector, ACallbackThatWaitsSeesNoRebuildUnderTheClick) {
    // Stays -1 if the callback does not run, so that case cannot pass for a row count.
    int rowsDuringPick = -1;
    selector = new DeviceSelector(
        [&](Device) {
            // With a third peer the next poll sees a changed count, which would normally rebuild
            // the list. The wait below processes events while the click is still being handled, so
            // a rebuild would replace the clicked row under its own handler; the expected count is
            // therefore still 2.
            peers->add(makeDevice("Latecomer", "192.168.1.60", 5856, 1, 4, 50, 0));
            QTest::qWait(1300); // longer than one poll of the refresh thread
            rowsDuringPick = listOf(selector)->count();
        },
        false, FakePeers::sourceOf(peers));
    selector->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(selector.data()));
    QListWidget* list = listOf(selector);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(rowsDuringPick, 2);
    EXPECT_TRUE(closesSoon());
}

TEST_F(Selector, ClosingEndsTheRefreshThread) {
    open(false);
    // Proves that polling is under way before the close; otherwise an unchanged count afterwards
    // would say nothing.
    ASSERT_TRUE(QTest::qWaitFor([this] { return peers->callCount() >= 2; }, 3000));
    selector->close();
    EXPECT_TRUE(selector.isNull() || selector->isClose());
    // Taken right after close() and before the window is destroyed, so even a single poll between
    // the two fails the test.
    const int calls = peers->callCount();
    EXPECT_TRUE(closesSoon());
    // A thread still polling would ask for the devices again within a second.
    QTest::qWait(1300);
    EXPECT_EQ(peers->callCount(), calls);
}

TEST_F(Selector, DeletingAnOpenSelectorEndsItsThread) {
    auto parent = std::make_unique<QWidget>();
    // Owned by its parent and not shown: polling is expected to start without the window being
    // visible.
    selector = new DeviceSelector([](Device) {}, false, FakePeers::sourceOf(peers), parent.get());
    ASSERT_TRUE(QTest::qWaitFor([this] { return peers->callCount() >= 2; }, 3000));
    // Deletes the selector as a child, at once and without a close event, so the pointer is
    // checked without waiting.
    parent.reset();
    EXPECT_TRUE(selector.isNull());
    const int calls = peers->callCount();
    QTest::qWait(1300);
    EXPECT_EQ(peers->callCount(), calls);
}

// ---- the context menu ----------------------------------------------------------------------

struct MenuChoice {
    QString action;              // empty: the menu is dismissed
    // No value means that no menu was open, which differs from a menu without actions.
    std::optional<QString> seen; // the open menu's actions, filled in when it opens
};

// Answers the next context menu from inside its event loop.
void answerMenu(MenuChoice* choice) {
    // Must be queued before the menu is requested: the menu's event loop blocks the caller, and
    // the timer fires inside that loop. The choice is held by pointer and has to outlive the
    // timer.
    QTimer::singleShot(0, qApp, [choice] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QStringList texts;
        for (QAction* a : menu->actions()) {
            texts << a->text();
            // Makes the wanted action the current one, so that the Return key below triggers it.
            if (a->text() == choice->action)
                menu->setActiveAction(a);
        }
        choice->seen = texts.join('|');
        QTest::keyClick(menu, choice->action.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
    });
}

// Emits the list's signal directly instead of sending a right click. The tests read the outcome
// straight after this call, once the menu has been answered and closed.
void requestMenu(DeviceSelector* selector, int row) {
    QListWidget* list = listOf(selector);
    emit list->customContextMenuRequested(list->visualItemRect(list->item(row)).center());
}

struct CopyCase {
    const char* action;
    Device device;
    const char16_t* clipboard;
};

class CopyAction : public Selector, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyAction, PutsItsTextOnTheClipboardAndCloses) {
    const CopyCase& c = GetParam();
    peers->add(c.device);
    open(true);
    // A known earlier text, so that a leftover from another case cannot pass for a successful
    // copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const int row = int(rowNames(selector).indexOf(c.device.getDevName()));
    // Rules out both -1, a device that is not listed, and 0, the row for all devices.
    ASSERT_GT(row, 0);
    MenuChoice choice{QString::fromUtf8(c.action), {}};
    answerMenu(&choice);
    requestMenu(selector, row);
    EXPECT_EQ(choice.seen, QStringLiteral("复制IP|复制名称|复制网页地址|复制所有"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf16(c.clipboard));
    EXPECT_TRUE(closesSoon());
    // Choosing from the menu closes the selector but must not count as picking the device.
    EXPECT_TRUE(picks.empty());
}

// Battery and charge are unknown (-1); the full copy is expected to print them as 0% and 否.
const Device pc1 = makeDevice("PC-1", "192.168.1.5", 4546, 2, 5, -1, -1);
// Markup and a direction override in the name: the row shows the override as <U+202E>, while the
// clipboard must receive the name unchanged.
const Device phone = makeDevice("<i>Mi</i>\u202E", "192.168.1.77", 5856, 1, 4, 30, 1);

INSTANTIATE_TEST_SUITE_P(
    Actions, CopyAction,
    ::testing::Values(CopyCase{"复制IP", pc1, u"192.168.1.5"}, CopyCase{"复制名称", pc1, u"PC-1"},
                      CopyCase{"复制网页地址", pc1, u"http://192.168.1.5:4546"},
                      CopyCase{"复制所有", pc1,
                               u"设备名称: PC-1\n设备电量: 0%\n是否在充电: 否\n"
                               u"设备IP: 192.168.1.5\n网页地址: http://192.168.1.5:4546"},
                      CopyCase{"复制名称", phone, u"<i>Mi</i>\u202E"},
                      CopyCase{"复制所有", phone,
                               u"设备名称: <i>Mi</i>\u202E\n设备电量: 30%\n是否在充电: 是\n"
                               u"设备IP: 192.168.1.77\n网页地址: http://192.168.1.77:5856"}));

TEST_F(Selector, DismissingTheMenuChangesNothing) {
    open(true);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // An empty action makes answerMenu press Escape.
    MenuChoice choice{QString(), {}};
    answerMenu(&choice);
    requestMenu(selector, 1);
    // Confirms that a menu did open, so the unchanged clipboard is the result of dismissing it.
    EXPECT_TRUE(choice.seen.has_value());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // Gives a deferred deletion the chance to happen, so the check below would notice a selector
    // that closed itself.
    QTest::qWait(20);
    ASSERT_FALSE(selector.isNull());
    EXPECT_FALSE(selector->isClose());
}

TEST_F(Selector, TheAllDevicesRowHasNoMenu) {
    open(true);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Names an action that would overwrite the clipboard if a menu did open.
    MenuChoice choice{QStringLiteral("复制所有"), {}};
    answerMenu(&choice);
    requestMenu(selector, 0);
    // The queued answer points at the local choice, so it also has to run before this function
    // returns.
    QTest::qWait(20); // lets the answer run, which would find a menu if one were open
    EXPECT_FALSE(choice.seen.has_value());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    ASSERT_FALSE(selector.isNull());
    EXPECT_FALSE(selector->isClose());
}

// ---- texts ---------------------------------------------------------------------------------

TEST(DeviceTexts, WebAddressJoinsAddressAndPort) {
    // The port is written out even when it is 80, the default for http.
    EXPECT_EQ(DeviceTexts::webAddress(makeDevice("x", "10.0.0.1", 80, 2, 4, -1, -1)),
              QStringLiteral("http://10.0.0.1:80"));
}

} // namespace
