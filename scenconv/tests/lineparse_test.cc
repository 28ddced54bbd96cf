// The field parsers of the line front end, called directly.
#include "scenconv/lineparse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/config.h"
#include "scenconv/header.h"

namespace chsim {
namespace {

// Standard output of the code under test, while an instance lives.
class captured_stdout {
public:
    // From here descriptor 1 points at an unnamed temporary file, so output printed through stdio
    // is caught as well as direct writes to the descriptor.
    captured_stdout()
    {
        // Text still buffered from before belongs to the real output and must leave before the
        // switch.
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(1);
        ::dup2(::fileno(file_), 1);
    }
    // Puts the real output back and hands over the caught text. It closes both the saved
    // descriptor and the file, so call it once per instance, after the last output to be checked.
    std::string text()
    {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        // Descriptor 1 was a duplicate sharing this file's offset, which now stands at the end of
        // what was written.
        std::rewind(file_);
        std::string s;
        for (int c; (c = std::fgetc(file_)) != EOF;) s += static_cast<char>(c);
        std::fclose(file_);
        return s;
    }

private:
    FILE* file_;
    int saved_;
};

class LineParse : public ::testing::Test {
protected:
    // The parsers report through globals such as line_error, so each test starts from a cleared
    // state.
    void SetUp() override
    {
        init_system_config();
        init_dynamic_header(&scenario_header, nullptr);
        line_error = 0;
        verbose_mode = false;
    }
};

TEST_F(LineParse, SkipBlanks)
{
    const char* text = " \t 12";
    EXPECT_EQ(skip_blanks(text), text + 3);
    // Blanks alone, a line end and a comment all count as nothing left, which is nullptr.
    EXPECT_EQ(skip_blanks("   "), nullptr);
    EXPECT_EQ(skip_blanks("  \r\n"), nullptr);
    EXPECT_EQ(skip_blanks("\t# note"), nullptr);
}

TEST_F(LineParse, ClampToRange)
{
    double v = -1.0;
    EXPECT_EQ(clamp_to_range(v, 0.0, 10.0), -1);
    EXPECT_EQ(v, 0.0);
    v = 11.0;
    EXPECT_EQ(clamp_to_range(v, 0.0, 10.0), 1);
    EXPECT_EQ(v, 10.0);
    // The bounds belong to the range: 10.0 is left alone and gives 0.
    v = 10.0;
    EXPECT_EQ(clamp_to_range(v, 0.0, 10.0), 0);
}

struct number_case {
    const char* text;
    double value;
    int rest;  // offset of the returned position, -1 for none
};

TEST_F(LineParse, NumbersAndWhatFollowsThem)
{
    // The result is nullptr only when a line end, the end of text or # directly follows the
    // number; with "12.5 # c" it is the blank at offset 4. An exponent without digits is not
    // consumed, so "1e" gives 1 and stops at the e, and "0x10" reads as 0.
    const number_case cases[] = {
        {"12.5", 12.5, -1},     {"12.5\n", 12.5, -1}, {"12.5 # c", 12.5, 4}, {"12.5#", 12.5, -1},
        {"-3e2 dB", -300.0, 4}, {"+.5x", 0.5, 3},     {"7.", 7.0, -1},       {"1e", 1.0, 1},
        {"1e+", 1.0, 1},        {"0x10", 0.0, 1},     {"2E-1\r\n", 0.2, -1},
    };
    for (const auto& c : cases) {
        double value = 99.0;
        const char* rest = parse_number(value, c.text, 1, -1000.0, 1000.0, "Value");
        EXPECT_EQ(line_error, 0) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(rest, c.rest < 0 ? nullptr : c.text + c.rest) << c.text;
    }
}

TEST_F(LineParse, WhatIsNoNumber)
{
    for (const char* text : {"nan", "inf", "-infinity", "-", ".", "e5", "abc"}) {
        line_error = 0;
        std::string line = std::string("1:A: ") + text;
        // The error report quotes line_buffer, not the text passed in, so the buffer has to hold
        // the whole line.
        std::snprintf(line_buffer, sizeof line_buffer, "%s\n", line.c_str());
        double value = 5.0;
        captured_stdout out;
        EXPECT_EQ(parse_number(value, text, 8, 0.0, 50.0, "Attenuation (dB)"), nullptr);
        EXPECT_EQ(out.text(),
                  "ERROR: Missing Attenuation (dB) argument on line 8 of ASCII file.\n"
                  "  Error was noticed at line #8 of the input file (ERROR 3).  Line:\n"
                  "  \"" +
                      line + "\"\n");
        EXPECT_EQ(line_error, 3) << text;
        EXPECT_EQ(value, 5.0) << text;
    }
}

TEST_F(LineParse, PathNumbers)
{
    // No expected result is 7, so a value the parser fails to set shows up.
    int path = 7;
    int box = 7;
    const char* text = " 2.6:A: 1";
    EXPECT_EQ(parse_path_number(text, path, box, 1), text + 4);
    EXPECT_EQ(path, 2);
    EXPECT_EQ(box, 0);
    text = "  SPECTRUM: OFF";
    EXPECT_EQ(parse_path_number(text, path, box, 1), text + 2);
    EXPECT_EQ(path, -1);
    // A nullptr here is no error: path is still set, counted from zero, so 5 becomes 4.
    EXPECT_EQ(parse_path_number("  5# just a number", path, box, 1), nullptr);
    EXPECT_EQ(path, 4);
    EXPECT_EQ(parse_path_number("6", path, box, 1), nullptr);
    EXPECT_EQ(path, 5);
    EXPECT_EQ(line_error, 0);
}

TEST_F(LineParse, Keywords)
{
    int index = 0;
    const char* text = ":  rf freq:  9e8";
    EXPECT_EQ(parse_keyword(index, text, 1, "Entry", record_keywords, ':'), text + 11);
    EXPECT_EQ(index, 13);
    // With a delimiter the position after it is returned even at the end of the text; without one,
    // "doppler" and a line end give nullptr.
    text = "s:";
    EXPECT_EQ(parse_keyword(index, text, 1, "Entry", record_keywords, ':'), text + 2);
    EXPECT_EQ(index, 20);
    const char* const words[] = {"OFF", "DOPPLER", "PHASE", "*"};
    text = "Phase  # path 3";
    EXPECT_EQ(parse_keyword(index, text, 1, "SPECTRUM mode", words, 0), text + 5);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(parse_keyword(index, "doppler\n", 1, "SPECTRUM mode", words, 0), nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(line_error, 0);
}

TEST_F(LineParse, PrintLineTrimsOnlyTheReport)
{
    std::snprintf(line_buffer, sizeof line_buffer, "%s", "1:A: 10 \t \r\n");
    captured_stdout out;
    print_line(false);
    EXPECT_EQ(std::string(line_buffer), "1:A: 10 \t \r\n");
    print_line(true);
    EXPECT_EQ(out.text(), "1:A: 10\n  \"1:A: 10\"\n");
}

}  // namespace
}  // namespace chsim
