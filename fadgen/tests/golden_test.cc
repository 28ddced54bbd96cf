// Golden builds: the real fadgen, on one CPU and on all of them, must give
// exactly these files, headers (every REL_POWER digit), console texts and
// statuses.  The digests were taken from the program as it was before its
// build was reorganised; a change in any byte is a change of the product.
// A mismatch in a file names the first differing header line or sample.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fadgen/tests/run_fadgen.h"
#include "fading/tests/golden.h"

namespace {

using chsim::test::first_iq_difference;
using chsim::test::iq_header_size;
using chsim::test::sha256_hex;

// Runs the real fadgen program on fixed argument lists and compares what it leaves with values
// recorded here: the exit status, the set of files in the directory, the exact header, both output
// streams and SHA-256 digests. Each build gets a scratch directory of its own and is made once
// with a CPU count of 1 and once with 0, so a result that depends on how the work is spread shows
// up. One test walks the table of ordinary builds, a second checks the dump of each stage under
// -i. The last runs no build: it checks the digest and difference helpers that the others lean on.
// The header is kept as text beside the digests because a digest can only say that something
// changed, not where.
struct golden_case {
    std::vector<std::string> args;
    std::string iq_name;
    std::string iq_digest;       // SHA-256 of the whole .IQ file
    std::string console_digest;  // SHA-256 of standard output, the directory as DIR/
    std::string header;          // the exact header
    std::string err;             // standard error
};

// Replaces each occurrence of the scratch directory in the output, so that a digest of the text
// does not depend on where the run took place. With dir "/tmp/x", the text "/tmp/x/RAY454.IQ"
// becomes "DIR/RAY454.IQ". The text is taken by value and edited in place, so the caller's copy
// stays as it was. The directory must not be empty: the search text would then be "/", which the
// replacement itself contains, and the loop would never end. Both callers assert this before they
// start the run.
std::string console_of(std::string out, const std::string& dir)
{
    const std::string from = dir + "/";
    // The search resumes at the start of the replacement, not after it, so the inserted text is
    // scanned again. That ends because "DIR/" does not contain the path of a real scratch
    // directory.
    for (std::size_t p = out.find(from); p != std::string::npos; p = out.find(from, p))
        out.replace(p, from.size(), "DIR/");
    return out;
}

// The table is built on the first call and then shared by reference. In these cases the value
// without its decimal point gives both the file name and the seed: 216.8 gives RAY2168.IQ and seed
// 2168. The -k argument counts units of 1024 samples per path, so -k 4 gives 4096. The case of
// -83.4 is the one with text on standard error: its seed -834 is outside 0 to 31328 and is changed
// to 30495, which is -834 + 31329, while the header still shows -834.
const std::vector<golden_case>& golden_cases()
{
    static const std::vector<golden_case> cases = {
        {{"-k", "1", "45.4"},
         "RAY454.IQ",
         "f577a2e5b53d2f1c2105c792aa74536f29e889e75a8d44411489fe99a2ee5914",
         "64c43f592150fb05b9b7b24c2079fb0e8e686262d0007713576fb5b134bbffdc",
         "FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
         "REV:           3.10\r\n"
         "TITLE:         \"Standard Rayleigh spectrum.\"\r\n"
         "NPATHS:        12\r\n"
         "DATA_SAMPLES_PER_PATH:  1024\r\n"
         "OUTPUT_RATE:   2380.95238095238073583459\r\n"
         "RANDOM_SEED:   454\r\n"
         "1:SPECTRUM:    Rayleigh\r\n"
         "1:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "1:REL_POWER:   -9.73007561889760097529\r\n"
         "2:SPECTRUM:    Rayleigh\r\n"
         "2:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "2:REL_POWER:   -9.73181466311128851032\r\n"
         "3:SPECTRUM:    Rayleigh\r\n"
         "3:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "3:REL_POWER:   -9.72732514438993156602\r\n"
         "4:SPECTRUM:    Rayleigh\r\n"
         "4:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "4:REL_POWER:   -9.72421495823218862142\r\n"
         "5:SPECTRUM:    Rayleigh\r\n"
         "5:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "5:REL_POWER:   -9.72622586510096809320\r\n"
         "6:SPECTRUM:    Rayleigh\r\n"
         "6:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "6:REL_POWER:   -9.74087139402656632114\r\n"
         "7:SPECTRUM:    Rayleigh\r\n"
         "7:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "7:REL_POWER:   -9.72415063766531950762\r\n"
         "8:SPECTRUM:    Rayleigh\r\n"
         "8:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "8:REL_POWER:   -9.72842787138560183280\r\n"
         "9:SPECTRUM:    Rayleigh\r\n"
         "9:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "9:REL_POWER:   -9.73389547202731364450\r\n"
         "10:SPECTRUM:    Rayleigh\r\n"
         "10:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "10:REL_POWER:   -9.73112692576070514860\r\n"
         "11:SPECTRUM:    Rayleigh\r\n"
         "11:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "11:REL_POWER:   -9.73119630171704841359\r\n"
         "12:SPECTRUM:    Rayleigh\r\n"
         "12:DOPPLER_HZ:  45.39999999999999857891\r\n"
         "12:REL_POWER:   -9.72872978023047174645\r\n"
         "END_IQ_FILE_HEADER:\r\n",
         ""},
        // The default file: 12 paths of 65536 points.
        {{"83.4"},
         "RAY834.IQ",
         "9cf7166b73c7ed9e51931249b8dd9456f44f26a955f94db6b4e1575da3d9ae0e",
         "2147a7d33db3674385d9e289482469156f9c6b55e2dac7981b4a82942dab7305",
         "FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
         "REV:           3.10\r\n"
         "TITLE:         \"Standard Rayleigh spectrum.\"\r\n"
         "NPATHS:        12\r\n"
         "DATA_SAMPLES_PER_PATH:  65536\r\n"
         "OUTPUT_RATE:   2380.95238095238073583459\r\n"
         "RANDOM_SEED:   834\r\n"
         "1:SPECTRUM:    Rayleigh\r\n"
         "1:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "1:REL_POWER:   -9.73982157061136000209\r\n"
         "2:SPECTRUM:    Rayleigh\r\n"
         "2:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "2:REL_POWER:   -9.73815707986397072204\r\n"
         "3:SPECTRUM:    Rayleigh\r\n"
         "3:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "3:REL_POWER:   -9.73872280120538569292\r\n"
         "4:SPECTRUM:    Rayleigh\r\n"
         "4:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "4:REL_POWER:   -9.73840531659357111494\r\n"
         "5:SPECTRUM:    Rayleigh\r\n"
         "5:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "5:REL_POWER:   -9.74014904728243635645\r\n"
         "6:SPECTRUM:    Rayleigh\r\n"
         "6:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "6:REL_POWER:   -9.73791764795477732264\r\n"
         "7:SPECTRUM:    Rayleigh\r\n"
         "7:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "7:REL_POWER:   -9.73822753320510337005\r\n"
         "8:SPECTRUM:    Rayleigh\r\n"
         "8:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "8:REL_POWER:   -9.73835043914365172668\r\n"
         "9:SPECTRUM:    Rayleigh\r\n"
         "9:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "9:REL_POWER:   -9.73763763823051142765\r\n"
         "10:SPECTRUM:    Rayleigh\r\n"
         "10:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "10:REL_POWER:   -9.73830008160599547296\r\n"
         "11:SPECTRUM:    Rayleigh\r\n"
         "11:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "11:REL_POWER:   -9.73848519693045489021\r\n"
         "12:SPECTRUM:    Rayleigh\r\n"
         "12:DOPPLER_HZ:  83.40000000000000568434\r\n"
         "12:REL_POWER:   -9.73886538703592030686\r\n"
         "END_IQ_FILE_HEADER:\r\n",
         ""},
        {{"-k", "1", "0"},
         "RAY0.IQ",
         "a776b041f21125cf7f9245b20ca065d7e67aa59ad5688425e3a4afe4c5dd96ab",
         "ef29e15449d03b7c9d466d52f107aedb24ad2f0eed2cb06b0ff714c6a946e620",
         "FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
         "REV:           3.10\r\n"
         "TITLE:         \"Standard Rayleigh spectrum.\"\r\n"
         "NPATHS:        12\r\n"
         "DATA_SAMPLES_PER_PATH:  1024\r\n"
         "OUTPUT_RATE:   2380.95238095238073583459\r\n"
         "RANDOM_SEED:   0\r\n"
         "1:SPECTRUM:    Rayleigh\r\n"
         "1:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "1:REL_POWER:   -9.71633715861359270605\r\n"
         "2:SPECTRUM:    Rayleigh\r\n"
         "2:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "2:REL_POWER:   -9.71633715861359270605\r\n"
         "3:SPECTRUM:    Rayleigh\r\n"
         "3:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "3:REL_POWER:   -9.71633715861359270605\r\n"
         "4:SPECTRUM:    Rayleigh\r\n"
         "4:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "4:REL_POWER:   -9.71633715861359270605\r\n"
         "5:SPECTRUM:    Rayleigh\r\n"
         "5:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "5:REL_POWER:   -9.71633715861359270605\r\n"
         "6:SPECTRUM:    Rayleigh\r\n"
         "6:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "6:REL_POWER:   -9.71633715861359270605\r\n"
         "7:SPECTRUM:    Rayleigh\r\n"
         "7:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "7:REL_POWER:   -9.71633715861359270605\r\n"
         "8:SPECTRUM:    Rayleigh\r\n"
         "8:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "8:REL_POWER:   -9.71633715861359270605\r\n"
         "9:SPECTRUM:    Rayleigh\r\n"
         "9:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "9:REL_POWER:   -9.71633715861359270605\r\n"
         "10:SPECTRUM:    Rayleigh\r\n"
         "10:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "10:REL_POWER:   -9.71633715861359270605\r\n"
         "11:SPECTRUM:    Rayleigh\r\n"
         "11:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "11:REL_POWER:   -9.71633715861359270605\r\n"
         "12:SPECTRUM:    Rayleigh\r\n"
         "12:DOPPLER_HZ:  0.00000000000000000000\r\n"
         "12:REL_POWER:   -9.71633715861359270605\r\n"
         "END_IQ_FILE_HEADER:\r\n",
         ""},
        {{"-k", "4", "-p", "2", "--", "-83.4"},
         "RAY-834.IQ",
         "cca587b667b7c742367b22efe408c8573a7c0a81f6d8e110da4945db884860e2",
         "39d3d7fb6a018502c53db191a0c4a6828ed3ae6ee5d7425e56d7bf24bacb58ab",
         "FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
         "REV:           3.10\r\n"
         "TITLE:         \"Standard Rayleigh spectrum.\"\r\n"
         "NPATHS:        2\r\n"
         "DATA_SAMPLES_PER_PATH:  4096\r\n"
         "OUTPUT_RATE:   2380.95238095238073583459\r\n"
         "RANDOM_SEED:   -834\r\n"
         "1:SPECTRUM:    Rayleigh\r\n"
         "1:DOPPLER_HZ:  -83.40000000000000568434\r\n"
         "1:REL_POWER:   -9.73859879348023049772\r\n"
         "2:SPECTRUM:    Rayleigh\r\n"
         "2:DOPPLER_HZ:  -83.40000000000000568434\r\n"
         "2:REL_POWER:   -9.73893804124422324264\r\n"
         "END_IQ_FILE_HEADER:\r\n",
         "The first random number seed must have a value between 0 and 31328.\n"
         "First random number seed changed to 30495.\n"},
        {{"-k", "2", "-p", "3", "216.8"},
         "RAY2168.IQ",
         "7c0573785bdb6c89a693686a330a42739a7d651aea88df824ef194ecb6679868",
         "0983c01322bc5f19a5aee1107416ffd59575460136a68548ebbeb572603ea573",
         "FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
         "REV:           3.10\r\n"
         "TITLE:         \"Standard Rayleigh spectrum.\"\r\n"
         "NPATHS:        3\r\n"
         "DATA_SAMPLES_PER_PATH:  2048\r\n"
         "OUTPUT_RATE:   2380.95238095238073583459\r\n"
         "RANDOM_SEED:   2168\r\n"
         "1:SPECTRUM:    Rayleigh\r\n"
         "1:DOPPLER_HZ:  216.80000000000001136868\r\n"
         "1:REL_POWER:   -9.85832870123105919902\r\n"
         "2:SPECTRUM:    Rayleigh\r\n"
         "2:DOPPLER_HZ:  216.80000000000001136868\r\n"
         "2:REL_POWER:   -9.85359152135117000171\r\n"
         "3:SPECTRUM:    Rayleigh\r\n"
         "3:DOPPLER_HZ:  216.80000000000001136868\r\n"
         "3:REL_POWER:   -9.85339096361611943564\r\n"
         "END_IQ_FILE_HEADER:\r\n",
         ""},
    };
    return cases;
}

TEST(GoldenBuilds, FilesHeadersAndConsoleOnOneAndAllCpus)
{
    for (const golden_case& c : golden_cases()) {
        // Declared outside the CPU loop so that the file of the first run outlives its directory
        // and can be compared with the second.
        std::string first;  // the file of the first run, to name a difference
        // The run with 1 comes first, so its file is the reference for the run with 0.
        for (int cpus : {1, 0}) {
            const std::string dir = fadgen_test::make_scratch_directory();
            // A failed ASSERT returns from the whole test, so the remaining cases are not run
            // either.
            ASSERT_FALSE(dir.empty());
            fadgen_test::run_result r = fadgen_test::run_fadgen(dir, c.args, "", cpus);
            // The file and the directory listing must both be read before the tree is removed.
            const std::string bytes = fadgen_test::read_file(dir + "/" + c.iq_name);
            const std::vector<std::string> names = fadgen_test::directory_entries(dir);
            // Removed before any check on the results, so that the fatal assertion on the header
            // below cannot leave the directory behind.
            fadgen_test::remove_tree(dir);
            const std::string what = c.iq_name + " on " + std::to_string(cpus) + " cpus";

            EXPECT_EQ(r.status, 0) << what;
            // The whole listing is compared, so an intermediate or lock file left behind fails the
            // test just as a missing .IQ file does.
            EXPECT_EQ(names, std::vector<std::string>{c.iq_name}) << what;
            EXPECT_EQ(r.err, c.err) << what;
            EXPECT_EQ(sha256_hex(console_of(r.out, dir)), c.console_digest) << what;
            // This has to be fatal: with npos as the length, the substr below would take the whole
            // file as the header and print all its binary samples on a mismatch.
            ASSERT_NE(iq_header_size(bytes), std::string::npos) << what;
            EXPECT_EQ(bytes.substr(0, iq_header_size(bytes)), c.header) << what;
            EXPECT_EQ(sha256_hex(bytes), c.iq_digest) << what;
            // In the first pass the file is compared with itself, which passes trivially. In the
            // second pass a difference between the two runs is reported by header line or sample,
            // even if both differ from the recorded digest.
            if (first.empty()) first = bytes;
            EXPECT_EQ(first_iq_difference(first, bytes), "") << what;
        }
    }
}

TEST(GoldenBuilds, StageDumps)
{
    // The map keeps its keys sorted, whatever order they are written in here, and the check of the
    // listing below relies on that. The CLIP and NORM digests are equal for .1X and again for .2X:
    // in this build the two stages dump identical bytes. A change that makes them differ is
    // therefore a change in the result.
    const std::map<std::string, std::string> digests = {
        {"CLIP.1X", "3dac91e6e11e049324c14e2e3e69fc5721ac2d33794725f11470287e3ad99cd8"},
        {"IFFT.1X", "1d4627e94c79efff06e6a5790aa195ff86be8f93f9443b19b9b7af3913b0a1c1"},
        {"MOLD.1X", "ff683efff5d1c5cd63d714bab64cc70bfdcc2411dc3854f6dbb397ac7e4800c2"},
        {"MOLD.1Y", "b7450bb0b5e6e66f2f349483f1fddd4741e01067b6b38f6a1ad624653f5d5a42"},
        {"NORM.1X", "3dac91e6e11e049324c14e2e3e69fc5721ac2d33794725f11470287e3ad99cd8"},
        {"RAND.1X", "e495436834cb63037495e429ddf29ba90f55fb4853b2eb272af926a5e9cade13"},
        {"RAND.1Y", "1a40bbaaa26b163db2be69e6ec5867897690b411803e7fbadc8783d84d48131e"},
        {"CLIP.2X", "e45aa4d98504d7cc3c90880636b36418ec18831d808aa96b4a8b306a5bc76431"},
        {"IFFT.2X", "92695e8cb36aa92ee9212b0d3009c1968a318435216658fe33da6c1019b6e7d7"},
        {"MOLD.2X", "58994c7a7b471313d9228394cadd9ef29d24178d17d35d5a32942c36f7b4cf02"},
        {"MOLD.2Y", "2905b91edea3cd437afb296e54bf768229be0022c1b67e3aa3c2208d0447279f"},
        {"NORM.2X", "e45aa4d98504d7cc3c90880636b36418ec18831d808aa96b4a8b306a5bc76431"},
        {"RAND.2X", "eaff486cbc449824e1b9a0e9cb9d59d495f8f7a4d0eee8f6a995df66a6858b49"},
        {"RAND.2Y", "82560f75cd04eb66221ed5b28ba9943bb16bee08d2449b48af060aabb7a25c1f"},
        {"RAY454.IQ", "2d8b0b06610aabf7369c324d06fc06a936d75566591a1d0561f9a8499e8dcabf"},
    };
    // Both passes are held to the same digests, so the dumps and the console text may not depend
    // on the CPU count.
    for (int cpus : {1, 0}) {
        const std::string dir = fadgen_test::make_scratch_directory();
        ASSERT_FALSE(dir.empty());
        fadgen_test::run_result r = fadgen_test::run_fadgen(dir,
                                                            {"-k", "1", "-p", "1", "-i", "45.4"},
                                                            "", cpus);
        EXPECT_EQ(r.status, 0) << cpus;
        EXPECT_EQ(sha256_hex(console_of(r.out, dir)),
                  "ba2bdbf983d5d0b664d607078bd9b4f28c06ce7f6ea51c597e6c152ef98e4140")
            << cpus;
        std::vector<std::string> names = fadgen_test::directory_entries(dir);
        // The expected names come from the digest table, so a new dump needs only one new entry
        // there. The comparison is by position and needs directory_entries to give the names in
        // sorted order too.
        std::vector<std::string> expected;
        expected.reserve(digests.size());
        for (const auto& [name, digest] : digests) expected.push_back(name);
        EXPECT_EQ(names, expected) << cpus;
        for (const auto& [name, digest] : digests)
            EXPECT_EQ(sha256_hex(fadgen_test::read_file(dir + "/" + name)), digest)
                << name << " on " << cpus << " cpus";
        // Here the files are read one by one in the checks above, so the tree can go only after
        // the last of them. Those checks are all EXPECTs, which do not return, so a mismatch still
        // reaches this line.
        fadgen_test::remove_tree(dir);
    }
}

TEST(GoldenBuilds, DigestAndFirstDifference)
{
    // FIPS 180-4 examples.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long. With the padding byte and the 8-byte length it needs 65, one
    // more than a block holds, so it exercises a digest over two blocks.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    // A minimal header: NPATHS tells the helper how to split the samples into paths, and the
    // samples start right after the line break of the end marker.
    const std::string header =
        "FILEID:        IQDATA\r\nNPATHS:        2\r\n1:REL_POWER:   -9.5\r\n"
        "END_IQ_FILE_HEADER:\r\n";
    // Two sample times of two paths: (1, 2) (3, 4) then (5, 6) (7, 8).
    std::string samples;
    // Each value is a 16-bit number with its low byte first, so 8 values make 16 bytes. The braces
    // matter: they build a string of two characters, while parentheses would mean v copies of a
    // zero byte.
    for (int v = 1; v <= 8; ++v) samples += std::string{static_cast<char>(v), '\0'};
    const std::string a = header + samples;
    EXPECT_EQ(first_iq_difference(a, a), "");

    std::string b = a;
    // The digit 5 stands 3 characters after the minus sign, so only the last digit of the power
    // changes. The report counts header lines from 1 and leaves out the line break.
    b[header.find("-9.5") + 3] = '6';
    EXPECT_EQ(first_iq_difference(a, b),
              "offset " + std::to_string(header.find("-9.5") + 3) +
                  ", header line 3: 1:REL_POWER:   -9.5 | 1:REL_POWER:   -9.6");

    std::string c = a;
    // One sample time takes 8 bytes, 4 for each path, so offset 12 is 8 + 4: the second time,
    // reported as 1 because times count from 0, and the second path, reported as 2 because paths
    // count from 1. Both bytes are set to 0xff to give -1; the low byte alone would give 255.
    c[header.size() + 12] = static_cast<char>(0xff);  // time 1, path 2, I: 7
    c[header.size() + 13] = static_cast<char>(0xff);
    EXPECT_EQ(first_iq_difference(a, c),
              "offset " + std::to_string(header.size() + 12) + ", sample time 1 path 2 I: 7 | -1");
    // When one file is a prefix of the other, no sample differs. The offset is then the length of
    // the shorter file, and the two lengths are reported in place of values.
    EXPECT_EQ(first_iq_difference(a, a.substr(0, a.size() - 2)),
              "offset " + std::to_string(a.size() - 2) + ": lengths " + std::to_string(a.size()) +
                  " | " + std::to_string(a.size() - 2));
}

}  // namespace
