/*
 * Checks the reader and writer of the text header at the start of an I/Q data file, working on
 * temporary streams. Input text goes through stream_of into a stream, read_captured runs the
 * reader and returns its console output, and the tests then compare the result code, the stream
 * position and the parsed fields. The result code is the header's length in bytes, 0 when the end
 * of file comes without an end line, or -1 after a rejection. Writer tests go the other way and
 * use contents to get the written bytes back.
 */
#include "fading/iqfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace chsim {
namespace {

// A binary stream holding `bytes`, positioned at its start.
FILE* stream_of(const std::string& bytes)
{
    // tmpfile opens in binary update mode, so the CR LF pairs under test stay as given, and the
    // file disappears when the test closes it.
    FILE* fp = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::rewind(fp);
    return fp;
}

// Reads from the start whatever the current position, and leaves the stream at its end, so a test
// must check ftell before calling this.
std::string contents(FILE* fp)
{
    std::rewind(fp);
    std::string text;
    // An int, because a char could not tell the byte 0xFF from EOF.
    int c;
    while ((c = std::fgetc(fp)) != EOF) text.push_back(static_cast<char>(c));
    return text;
}

// Owns the path table that the header merely points to. Copying an object would leave the copy's
// header pointing at the first one's table, so the tests build each in place.
struct header_with_paths {
    iq_path paths[iq_max_paths];
    iq_header header;
    header_with_paths() { header.paths = paths; }
};

// Runs the reader with stdout captured; returns what it printed.
std::string read_captured(FILE* in, iq_header& header, int rewind, int quiet, int echo,
                          std::int32_t& result)
{
    ::testing::internal::CaptureStdout();
    result = read_iq_header(in, header, rewind, quiet, echo);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// The values 45.5, -3.25 and -0.125 are exact in binary, so their twenty decimals end in plain
// zeros and the text can be compared byte for byte.
const char* const two_path_header =
    "FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
    "REV:           3.10\r\n"
    "TITLE:         \"Standard Rayleigh spectrum.\"\r\n"
    "NPATHS:        2\r\n"
    "DATA_SAMPLES_PER_PATH:  65536\r\n"
    "OUTPUT_RATE:   2500.00000000000000000000\r\n"
    "RANDOM_SEED:   455\r\n"
    "1:SPECTRUM:    Rayleigh\r\n"
    "1:DOPPLER_HZ:  45.50000000000000000000\r\n"
    "1:REL_POWER:   -3.25000000000000000000\r\n"
    "2:SPECTRUM:    Flat\r\n"
    "2:DOPPLER_HZ:  -0.12500000000000000000\r\n"
    "2:REL_POWER:   0.00000000000000000000\r\n"
    "END_IQ_FILE_HEADER:\r\n";

TEST(IqFile, WritesTheHeaderLinesByteForByte)
{
    header_with_paths h;
    h.header.rev = 3.1f;
    std::strcpy(h.header.title, "Standard Rayleigh spectrum.");
    h.header.npaths = 2;
    h.header.data_samples_per_path = 65536;
    h.header.output_rate = 2500.0;
    h.header.random_seed = 455;
    std::strcpy(h.paths[0].spectrum, "Rayleigh");
    h.paths[0].doppler_hz = 45.5;
    h.paths[0].rel_power = -3.25;
    std::strcpy(h.paths[1].spectrum, "Flat");
    h.paths[1].doppler_hz = -0.125;
    h.paths[1].rel_power = 0.0;
    std::strcpy(h.paths[2].spectrum, "Unused");  // beyond NPATHS: not written

    FILE* fp = std::tmpfile();
    write_iq_header(fp, h.header);
    EXPECT_EQ(contents(fp), two_path_header);
    std::fclose(fp);
}

TEST(IqFile, RoundTripRestoresEveryField)
{
    header_with_paths out;
    out.header.rev = 3.1f;
    // Thirty characters, the longest title the reader keeps, so nothing may be lost at the limit.
    std::strcpy(out.header.title, "123456789012345678901234567890");
    out.header.npaths = 12;
    out.header.data_samples_per_path = 1024;
    // 2380.952... has no exact decimal form. Twenty decimals give 24 significant digits, more than
    // the 17 that identify a double, so the exact comparison below holds.
    out.header.output_rate = 1e6 / 420;
    out.header.random_seed = -834;
    for (int n = 0; n < iq_max_paths; ++n) {
        std::strcpy(out.paths[n].spectrum, "Rayleigh");
        out.paths[n].doppler_hz = -83.4 + n;
        out.paths[n].rel_power = -1.0 / (n + 3);
    }
    FILE* fp = std::tmpfile();
    write_iq_header(fp, out.header);
    long length = std::ftell(fp);
    // A data line behind the header shows that reading stops at the end line and not at the end of
    // the file.
    std::fputs("1 2 3 4\r\n", fp);

    header_with_paths in;
    std::int32_t result = 0;
    // The stream stands after the data line here, so the reader has to go back to the start by
    // itself. That repositioning is also what C requires between writing and reading one stream.
    EXPECT_EQ(read_captured(fp, in.header, 0, 0, 0, result), "");
    EXPECT_EQ(result, length);
    // Without the rewind flag the stream is left at the first data byte.
    EXPECT_EQ(std::ftell(fp), length);
    EXPECT_FLOAT_EQ(in.header.rev, 3.1f);
    EXPECT_STREQ(in.header.title, out.header.title);
    EXPECT_EQ(in.header.npaths, 12);
    EXPECT_EQ(in.header.data_samples_per_path, 1024);
    EXPECT_EQ(in.header.output_rate, out.header.output_rate);
    EXPECT_EQ(in.header.random_seed, -834);
    for (int n = 0; n < iq_max_paths; ++n) {
        EXPECT_STREQ(in.paths[n].spectrum, "Rayleigh");
        EXPECT_NEAR(in.paths[n].doppler_hz, out.paths[n].doppler_hz, 1e-12);
        EXPECT_NEAR(in.paths[n].rel_power, out.paths[n].rel_power, 1e-15);
    }
    std::fclose(fp);
}

TEST(IqFile, RewindAndEcho)
{
    FILE* fp = stream_of(two_path_header);
    header_with_paths h;
    std::int32_t result = 0;
    std::string shown = read_captured(fp, h.header, 1, 1, 1, result);
    // The echo appears although quiet is set: quiet silences error messages, not the echo.
    EXPECT_EQ(shown, two_path_header);
    EXPECT_EQ(result, static_cast<std::int32_t>(std::strlen(two_path_header)));
    EXPECT_EQ(std::ftell(fp), 0);
    std::fclose(fp);
}

TEST(IqFile, WrongFileIdIsRejected)
{
    FILE* fp = stream_of("FILEID: DYNAMIC\r\nNPATHS: 4\r\nEND_IQ_FILE_HEADER:\r\n");
    header_with_paths h;
    std::int32_t result = 0;
    EXPECT_EQ(read_captured(fp, h.header, 1, 0, 0, result),
              "ERROR: Incorrect file ID = DYNAMIC.  Should be IQDATA\n");
    EXPECT_EQ(result, -1);
    // The NPATHS line after the wrong ID was not stored, so reading ends at the rejected line.
    EXPECT_EQ(h.header.npaths, 0);
    EXPECT_NE(std::ftell(fp), 0);  // no rewind after a rejection
    // Quiet drops the message but keeps the -1.
    EXPECT_EQ(read_captured(fp, h.header, 1, 1, 0, result), "");
    EXPECT_EQ(result, -1);
    std::fclose(fp);
}

TEST(IqFile, UnquotedOrUnterminatedTitleIsRejected)
{
    for (const char* text : {"TITLE: Plain words  \r\n", "TITLE: \"Half open\r\n"}) {
        FILE* fp = stream_of(text);
        header_with_paths h;
        std::strcpy(h.header.title, "kept");
        std::int32_t result = 0;
        std::string line(text);
        // The message quotes the line without its trailing blanks and line end, so the first case
        // becomes "TITLE: Plain words".
        line.erase(line.find_last_not_of(" \r\n") + 1);
        EXPECT_EQ(read_captured(fp, h.header, 0, 0, 0, result),
                  "ERROR: Incorrect file title = " + line + ".\n");
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(h.header.title, "kept");
        std::fclose(fp);
    }
}

TEST(IqFile, TitleIsCutToThirtyCharacters)
{
    // Text outside the quotes is dropped, and the 34 digits inside are cut to 30.
    FILE* fp = stream_of("TITLE: x\"1234567890123456789012345678901234\" y\r\n");
    header_with_paths h;
    // Starts at 1 so that the 0 expected below must come from the reader.
    std::int32_t result = 1;
    read_captured(fp, h.header, 0, 0, 0, result);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(h.header.title, "123456789012345678901234567890");
    std::fclose(fp);
}

TEST(IqFile, PathLinesAndComments)
{
    FILE* fp = stream_of(
        "#1:DOPPLER_HZ: 5\r\n"
        "3:DOPPLER_HZ: 12.5\r\n"
        "DOPPLER_HZ: 7\r\n"
        "3:REL_POWER:   -2.5  \t\r\n"
        "x:SPECTRUM: Flatness99 more\r\n"  // no number: path 3 still
        "12:REL_POWER: 1.5\r\n"
        ":DOPPLER_HZ: 8\r\n"   // no number: path 12
        "13:REL_POWER: 9\r\n"  // outside the table: ignored
        ":SPECTRUM: Lost\r\n"  // no number: path 13 still, ignored
        "0:REL_POWER: 9\r\n"   // likewise
        "x:REL_POWER: 9\r\n"   // no number: path 0 still, ignored
        "5:NOCOLON\r\n"
        "  1:DOPPLER_HZ: 6\r\n"  // four characters: not a path line
        "NPATHS: many\r\n"
        "OUTPUT_RATE:\r\n"
        "Npaths: 3\r\n"
        "END_IQ_FILE_HEADER: trailing\r\n"
        "NPATHS: 4\r\n");
    header_with_paths h;
    // A preset that must survive "NPATHS: many", the wrongly cased "Npaths: 3" and the "NPATHS: 4"
    // behind the end line.
    h.header.npaths = 9;
    std::int32_t result = 0;
    EXPECT_EQ(read_captured(fp, h.header, 0, 0, 0, result), "");
    EXPECT_EQ(h.paths[0].doppler_hz, 0.0);
    EXPECT_EQ(h.paths[2].doppler_hz, 12.5);
    EXPECT_EQ(h.paths[2].rel_power, -2.5);
    // A line without a number belongs to the path named last, and the name is cut to eight
    // characters.
    EXPECT_STREQ(h.paths[2].spectrum, "Flatness");
    EXPECT_EQ(h.paths[11].rel_power, 1.5);
    EXPECT_EQ(h.paths[11].doppler_hz, 8.0);
    // Path 13 is remembered although it is outside the table, so "Lost" does not fall back to path
    // 12.
    EXPECT_STREQ(h.paths[11].spectrum, "");
    EXPECT_EQ(h.header.npaths, 9);
    EXPECT_EQ(h.header.output_rate, 0.0);
    std::string text = contents(fp);
    // The header ends after the whole end line, trailing word included.
    EXPECT_EQ(result, static_cast<std::int32_t>(text.find("NPATHS: 4")));
    std::fclose(fp);
}

TEST(IqFile, AsciiDataWithoutHeaderReadsToItsEnd)
{
    FILE* fp = stream_of("100 -50\r\n1 2 3\r\n\r\n# note\r\n");
    header_with_paths h;
    h.header.npaths = 12;
    std::int32_t result = 1;
    read_captured(fp, h.header, 0, 0, 0, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(h.header.npaths, 12);
    EXPECT_TRUE(std::feof(fp));
    std::fclose(fp);
}

TEST(IqFile, LongLinesAreReadInPiecesOf89)
{
    // A long comment: the piece after the first 89 characters is read, but
    // as the tail of the comment it is never a keyword line.
    std::string comment = "#" + std::string(88, 'c') + "1:DOPPLER_HZ: 5" + std::string(80, 'd') +
                          "1:DOPPLER_HZ: 6\r\n";
    // A long value line: its second piece is a line of its own.
    std::string split = "RANDOM_SEED: 7" + std::string(75, ' ') + "NPATHS: 3\r\n";
    // A "#" after a value is no comment: the second piece is a line too.
    std::string trailing = "2:DOPPLER_HZ: 4.5 #" + std::string(70, '-') + "2:REL_POWER: 6\r\n";
    std::string text = comment + split + trailing + "END_IQ_FILE_HEADER:\r\n";
    FILE* fp = stream_of(text);
    header_with_paths h;
    std::int32_t result = 0;
    // The echoed pieces join up to the input, with nothing added or lost at the cuts.
    EXPECT_EQ(read_captured(fp, h.header, 0, 0, 1, result), text);
    EXPECT_EQ(result, static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(h.paths[0].doppler_hz, 0.0);
    EXPECT_EQ(h.header.random_seed, 7);
    EXPECT_EQ(h.header.npaths, 3);
    EXPECT_EQ(h.paths[1].doppler_hz, 4.5);
    EXPECT_EQ(h.paths[1].rel_power, 6.0);
    std::fclose(fp);
}

TEST(IqFile, WriterNeverReadsPastTheTable)
{
    header_with_paths h;
    // More paths than the table's twelve entries: the writer must stop at path 12.
    h.header.npaths = 40;
    FILE* fp = std::tmpfile();
    write_iq_header(fp, h.header);
    std::string text = contents(fp);
    EXPECT_NE(text.find("12:REL_POWER:"), std::string::npos);
    EXPECT_EQ(text.find("13:"), std::string::npos);
    std::fclose(fp);
}

}  // namespace
}  // namespace chsim
