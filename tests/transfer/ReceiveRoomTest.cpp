// The room received files leave on the receive folder's volume: the answer to an offer, and
// the writes while its entries come, against a volume measured by the test.
#include "transfer/stream/ReceiveRoom.h"

#include "base/IOInter.h"
#include "transfer/stream/LFile.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {
constexpr qint64 MiB = qint64(1) << 20, GiB = qint64(1) << 30;

// A volume of `size` bytes with `available` free, that shrinks by what is written to it.
struct Volume {
    qint64 size;
    qint64 available;
    int settingMb;
    long long measured = 0;
    std::optional<platform::VolumeSpace> space() const {
        return platform::VolumeSpace{available, size};
    }
    ReceiveRoom room() {
        return ReceiveRoom(
            [this] {
                ++measured;
                return ReceiveRoom::Measured{"/recv", space()};
            },
            [this] { return settingMb; });
    }
};
} // namespace

// An offer is taken while what it announces leaves the reserve free on the volume as it is now.
TEST(ReceiveRoom, AnOfferIsRefusedWhenItWouldLeaveLessThanTheReserve) {
    const struct {
        const char* what;
        qint64 announced, available, size;
        int settingMb;
        bool taken;
    } cases[] = {
        {"well within", 4 * MiB, 32 * MiB, 64 * MiB, 16, true},
        {"leaves exactly the reserve", 16 * MiB, 32 * MiB, 64 * MiB, 16, true},
        {"one byte into the reserve", 16 * MiB + 1, 32 * MiB, 64 * MiB, 16, false},
        {"no reserve: all that is free", 32 * MiB, 32 * MiB, 64 * MiB, 0, true},
        {"no reserve: more than is free", 32 * MiB + 1, 32 * MiB, 64 * MiB, 0, false},
        {"automatic: 1 GiB on a small volume", 1 * MiB, 60 * MiB, 64 * MiB, -1, false},
        {"automatic: empty files on a volume below it", 0, 60 * MiB, 64 * MiB, -1, false},
        {"automatic: 5 % of 100 GiB", 4 * GiB, 10 * GiB, 100 * GiB, -1, true},
        {"automatic: past 5 % of 100 GiB", 6 * GiB, 10 * GiB, 100 * GiB, -1, false},
        {"near the largest number", std::numeric_limits<qint64>::max(), 32 * MiB, 64 * MiB, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Volume v{c.size, c.available, c.settingMb};
        ReceiveRoom room = v.room();
        const DiskReserve::Room answer = room.offer(c.announced);
        EXPECT_EQ(answer.allowed, c.taken);
        EXPECT_EQ(answer.why.isEmpty(), c.taken) << answer.why.toStdString();
        EXPECT_EQ(v.measured, 1) << "an offer is measured afresh";
    }
    ReceiveRoom unmeasurable(
        [] {
            return ReceiveRoom::Measured{"/recv", std::nullopt};
        },
        [] { return 0; });
    EXPECT_FALSE(unmeasurable.offer(0)) << "a volume that cannot be measured takes nothing";
}

// What an offer announces: a folder at least the files it lists, whatever total it claims.
TEST(ReceiveRoom, AnOfferAnnouncesItsEntriesAndTheFilesItsFoldersList) {
    const auto entry = [](qint64 size, std::vector<qint64> listed = {}) {
        auto e = std::make_unique<LFile>();
        e->setFileSize(size);
        std::vector<LFile> files(listed.size());
        for (size_t i = 0; i < listed.size(); ++i)
            files[i].setFileSize(listed[i]);
        e->setFileList(std::move(files));
        return e;
    };
    const qint64 most = std::numeric_limits<qint64>::max();
    const struct {
        const char* what;
        std::vector<std::pair<qint64, std::vector<qint64>>> entries;
        qint64 announced;
    } cases[] = {
        {"files", {{3, {}}, {4, {}}}, 7},
        {"a folder that claims less than it lists", {{1, {10 * MiB, 20 * MiB}}}, 30 * MiB},
        {"a folder that claims more", {{50, {10, 20}}}, 50},
        {"negative sizes count as none", {{-5, {}}, {1, {-7, 2}}}, 2},
        {"the sum stops at the largest number", {{most, {}}, {most, {most}}}, most},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<LFile>> owned;
        std::vector<LFile*> entries;
        for (const auto& [size, listed] : c.entries) {
            owned.push_back(entry(size, listed));
            entries.push_back(owned.back().get());
        }
        EXPECT_EQ(announcedBytes(entries), c.announced);
    }
}

// Writes go until the next one would take the reserve, and the volume is measured once per
// measureEvery bytes, not once a write.
TEST(ReceiveRoom, WritesStopAtTheReserveAndMeasureOncePerStep) {
    Volume v{256 * MiB, 100 * MiB, 36};
    ReceiveRoom room = v.room();
    qint64 written = 0;
    for (int i = 0; i < 1000; ++i) {
        if (!room.take(MiB))
            break;
        written += MiB;
        v.available -= MiB;
    }
    EXPECT_EQ(written, 64 * MiB) << "100 MiB free less a reserve of 36";
    EXPECT_EQ(v.available, 36 * MiB);
    // 64 MiB in steps of 8, and the refusal on a measurement of its own.
    EXPECT_LE(room.measurements(), 64 / 8 + 2);
    EXPECT_GE(room.measurements(), 64 / 8);
    // Files removed meanwhile: a refusal is measured again, not taken from the last look.
    v.available += 4 * MiB;
    EXPECT_TRUE(room.take(MiB));
}

// A received file counts as the blocks it takes: a folder of one-byte files is measured every
// 2048 files, not never, and a file that comes in odd pieces counts no more than its size.
TEST(ReceiveRoom, AFileCountsTheBlocksItTakes) {
    // The volume's file: what is written to it is gone from the free space, in blocks.
    struct OnVolume : IOInter {
        Volume& v;
        explicit OnVolume(Volume& v) : v(v) {}
        long long setSeek(long long) override { return 0; }
        long long getSeek() override { return 0; }
        int read(void*, int) override { return -1; }
        int write(const char*, int len) override {
            v.available -= len;
            return len;
        }
        long long getFileSize() override { return 0; }
        void close() override {}
    };
    Volume small{256 * MiB, 100 * MiB, 0};
    ReceiveRoom room = small.room();
    OnVolume disk(small);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(RoomSink(disk, room, "one byte").write("x", 1), 1);
    EXPECT_EQ(small.measured, 2) << "4096 files of a block each";

    Volume v{256 * MiB, 100 * MiB, 84}; // 16 MiB above the reserve
    ReceiveRoom other = v.room();
    OnVolume file(v);
    RoomSink pieces(file, other, "in pieces");
    const QByteArray piece(1000, 'p');
    qint64 written = 0;
    for (int i = 0; i < 100000 && pieces.write(piece.constData(), 1000) == 1000; ++i)
        written += 1000;
    EXPECT_EQ(written / 1000, 16 * MiB / 1000) << "the size, not a block a piece";
    EXPECT_TRUE(pieces.failed());
    EXPECT_EQ(pieces.write("x", 1), -1) << "a cut file takes nothing more";
}
