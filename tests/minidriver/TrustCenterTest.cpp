// The demo trust center of the virtual cards: made once per folder, shared by
// the cards made there, never replaced, and not asked again for a card that
// already exists.

#include "tests/minidriver/MdTestEnv.h"
#include "vcard/VirtualCard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(TrustCenter, CardsOfOneFolderShareItAndKeepTheirCertificates) {
    mdtest::TempDir dir;
    const auto profile = mdtest::QuickProfile("tcos30");
    auto first = vcard::OpenCard(profile, dir.File("a.img"));
    auto second = vcard::OpenCard(profile, dir.File("b.img"));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::filesystem::exists(dir.File("velkora-demo-tc.pem")));
    EXPECT_EQ(first->ReadFile("3f00df02c100"), second->ReadFile("3f00df02c100"));
    EXPECT_NE(first->ReadFile("3f00df01c000"), second->ReadFile("3f00df01c000"));

    // Reopened from its image, a card keeps what it was issued.
    const auto issued = first->ReadFile("3f00df01c000");
    first.reset();
    std::filesystem::remove(dir.File("velkora-demo-tc.pem"));
    const auto reopened = vcard::OpenCard(profile, dir.File("a.img"));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->ReadFile("3f00df01c000"), issued);
    EXPECT_FALSE(std::filesystem::exists(dir.File("velkora-demo-tc.pem")));
}

TEST(TrustCenter, AnUnreadableStateFileIsNotReplaced) {
    mdtest::TempDir dir;
    const std::string state = dir.File("velkora-demo-tc.pem");
    std::ofstream(state) << "-----BEGIN PRIVATE KEY-----\nnot a key\n";
    EXPECT_EQ(vcard::OpenCard(mdtest::QuickProfile("tcos30"), dir.File("card.img")), nullptr);
    std::ifstream in(state);
    std::string firstLine;
    std::getline(in, firstLine);
    EXPECT_EQ(firstLine, "-----BEGIN PRIVATE KEY-----");

    // Cards without certificates do not need it.
    EXPECT_NE(vcard::OpenCard("tcos20", dir.File("other.img")), nullptr);

    // VELKORA_TRUST_CENTER names a state file elsewhere.
    setenv("VELKORA_TRUST_CENTER", dir.File("elsewhere.pem").c_str(), 1);
    EXPECT_NE(vcard::OpenCard(mdtest::QuickProfile("tcos30-blank"), dir.File("card.img")), nullptr);
    unsetenv("VELKORA_TRUST_CENTER");
    EXPECT_TRUE(std::filesystem::exists(dir.File("elsewhere.pem")));
}

} // namespace
