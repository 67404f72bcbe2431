/*
 * Runs the sector codec on generated 2,336-byte sectors. sample_sector builds a sector whose code
 * fields are still zero, repair fills them in, and syndrome_failures judges the parity without
 * using the codec's tables. Other cases change bytes before or after a repair to show what the
 * codes cover, and feed in sectors that must be refused.
 */
#include "cd_sector/sector_codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "core/failure.hpp"
#include "sector_check.hpp"
#include "test_kit/failure.hpp"

namespace {

using cd_sector::repair;
using core::Bytes;

// Both subheader copies get the same bytes, so the sector is accepted unless `submode` has bit
// 0x20. Equal seeds give equal sectors.
Bytes sample_sector(std::uint8_t submode = 0x08, unsigned seed = 1) {
    Bytes sector(cd_sector::SECTOR_BYTES, 0);
    const std::uint8_t subheader[4] = {0, 0, submode, 0};
    std::copy(subheader, subheader + 4, sector.begin());
    std::copy(subheader, subheader + 4, sector.begin() + 4);
    std::uint32_t state = seed;
    for (std::size_t i = cd_sector::USER_OFFSET; i < cd_sector::EDC_OFFSET; ++i) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of a generator modulo 2^32 repeat after short
        // periods.
        sector[i] = std::uint8_t(state >> 24);
    }
    return sector;
}

void expect_refused(const Bytes& raw) {
    EXPECT_EQ(test_kit::failure_of([&] { repair(raw); }), "Expected MODE2/2336 Form 1 sector.")
        << "a sector of " << raw.size() << " bytes";
}

TEST(SectorCodec, EdcIsTheCatalogueCrc) {
    const std::string_view check = "123456789";
    EXPECT_EQ(cd_sector::edc(core::bytes_of(check)), 0x6EC2EDC4u);
    EXPECT_EQ(cd_sector::edc({}), 0u);
}

TEST(SectorCodec, RepairedSectorsAreCodewordsOfTheProductCode) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const Bytes sector = repair(sample_sector(0x08, seed));
        EXPECT_EQ(sector_check::syndrome_failures(sector), "") << "seed " << seed;
        // Zero syndromes only show that the parity fits the stored EDC, so the EDC value needs its
        // own comparison.
        EXPECT_EQ(core::read_le32(sector, cd_sector::EDC_OFFSET),
                  cd_sector::edc(core::ByteView(sector.data(), cd_sector::EDC_OFFSET)));
    }
    // Any one changed byte breaks some P or Q codeword, wherever it lies.
    const Bytes good = repair(sample_sector());
    // In order: subheader, two user bytes, EDC, P, Q and the last byte of Q. P does not cover Q,
    // so only a Q codeword can reveal the last two.
    for (std::size_t at : {std::size_t(0), std::size_t(9), std::size_t(1000), std::size_t(2057), std::size_t(2100),
                           std::size_t(2300), std::size_t(2335)}) {
        Bytes bad = good;
        bad[at] ^= 0x5A;
        EXPECT_NE(sector_check::syndrome_failures(bad), "") << "byte " << at;
    }
}

TEST(SectorCodec, ZeroSectorIsConsistentAndRepairIsIdempotent) {
    const Bytes zero(cd_sector::SECTOR_BYTES, 0);
    EXPECT_EQ(repair(zero), zero);
    const Bytes once = repair(sample_sector());
    EXPECT_EQ(repair(once), once);
    // Only the codes change; a changed user byte changes all three.
    const Bytes raw = sample_sector();
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + cd_sector::EDC_OFFSET, once.begin()));
    Bytes changed = raw;
    changed[cd_sector::USER_OFFSET + 77] ^= 1;
    const Bytes other = repair(changed);
    for (auto [offset, length] : {std::pair{cd_sector::EDC_OFFSET, cd_sector::EDC_BYTES},
                                  std::pair{cd_sector::ECC_P_OFFSET, cd_sector::ECC_P_BYTES},
                                  std::pair{cd_sector::ECC_Q_OFFSET, cd_sector::ECC_Q_BYTES}})
        EXPECT_FALSE(std::equal(once.begin() + offset, once.begin() + offset + length, other.begin() + offset));
    // The subheader is covered by the EDC.
    Bytes subheader = raw;
    // Both copies change together, since repair refuses a sector whose copies differ.
    subheader[0] = subheader[4] = 1;
    EXPECT_NE(core::read_le32(repair(subheader), cd_sector::EDC_OFFSET), core::read_le32(once, cd_sector::EDC_OFFSET));
}

// Works because repair never uses the old codes: the EDC is replaced before P is computed, and P
// before Q.
TEST(SectorCodec, RepairRestoresAnyOverwrittenCodeByte) {
    const Bytes good = repair(sample_sector());
    for (std::size_t at = cd_sector::EDC_OFFSET; at < cd_sector::SECTOR_BYTES; ++at) {
        Bytes damaged = good;
        damaged[at] = std::uint8_t(~damaged[at]);
        ASSERT_EQ(repair(damaged), good) << "byte " << at;
    }
}

TEST(SectorCodec, OnlyMode2Form1SectorsAreRepaired) {
    expect_refused(Bytes(2335, 0));
    expect_refused(Bytes(2352, 0));
    expect_refused(sample_sector(0x20));
    expect_refused(sample_sector(0x28));
    for (std::size_t at = 0; at < 4; ++at) {
        Bytes differing = sample_sector();
        // Flipping bit 0 cannot set the Form 2 flag, so the refusal comes from the mismatch alone.
        differing[at + 4] ^= 0x01;
        expect_refused(differing);
    }
    EXPECT_NO_THROW(repair(sample_sector(0x08)));
    // Other submode bits are not looked at.
    EXPECT_NO_THROW(repair(sample_sector(0xDF)));
}

TEST(SectorCodec, ParityFollowsItsMajorAndMinorSteps) {
    // Two codewords of three bytes taken every two bytes: check bytes make both syndromes zero.
    const Bytes data = {1, 2, 3, 4, 5, 6};
    // Major 0 reads offsets 0, 2 and 4 (bytes 1, 3, 5) and gets check bytes 9 and 14; major 1
    // reads 2, 4, 6 and gets 8 and 8. The first check bytes fill p[0] and p[1], the second p[2]
    // and p[3].
    const Bytes p = cd_sector::parity(data, 2, 3, 2, 2);
    ASSERT_EQ(p.size(), 4u);
    for (int plane = 0; plane < 2; ++plane) {
        const std::array<std::uint8_t, 5> word = {data[plane], data[plane + 2], data[plane + 4], p[plane],
                                                  p[plane + 2]};
        EXPECT_EQ(sector_check::syndromes(word), (std::pair<std::uint8_t, std::uint8_t>{0, 0}));
    }
}

}  // namespace
