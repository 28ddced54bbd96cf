// Every input of the seed corpora and of the regression corpus (the inputs
// of past findings) runs through the entries of the fuzz targets.  Built
// with the ordinary suite, so the sanitizer build replays them too; a
// finding that comes back is a crash, a sanitizer report or a stray file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entries.h"

namespace chsim::fuzz {
namespace {

using entry = void (*)(const std::uint8_t*, std::size_t);

// The files of fuzz/seeds/<target> and fuzz/regress/<target>, sorted.
std::vector<std::filesystem::path> corpus_of(const std::string& target)
{
    std::vector<std::filesystem::path> files;
    for (const char* kind : {"seeds", "regress"}) {
        const std::filesystem::path dir = std::filesystem::path(CHSIM_SOURCE_DIR) / "fuzz" / kind /
                                          target;
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::size_t replay(const std::string& target, entry run)
{
    std::vector<std::filesystem::path> files = corpus_of(target);
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        testing::internal::CaptureStdout();
        run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        testing::internal::GetCapturedStdout();
    }
    return files.size();
}

TEST(Replay, Scenario) { EXPECT_GT(replay("scenario", scenario), 0u); }
TEST(Replay, Config) { EXPECT_GT(replay("config", config), 0u); }
TEST(Replay, IqHeader) { EXPECT_GT(replay("iqheader", iq_header_text), 0u); }
TEST(Replay, IqImport) { EXPECT_GT(replay("import", iq_import), 0u); }

TEST(Replay, PartsAreSplitAtSeparatorLinesOnly)
{
    const std::string text = "A\r\n--8<--\r\nB\n--8<-- \n--8<--\n\n--8<--\nD--8<--\n";
    std::vector<std::string> parts = split_parts(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size(), 4);
    EXPECT_EQ(parts, (std::vector<std::string>{"A\r\n", "B\n--8<-- \n", "\n", "D--8<--\n"}));
    parts = split_parts(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 2);
    EXPECT_EQ(parts,
              (std::vector<std::string>{"A\r\n", "B\n--8<-- \n--8<--\n\n--8<--\nD--8<--\n"}));
}

}  // namespace
}  // namespace chsim::fuzz
