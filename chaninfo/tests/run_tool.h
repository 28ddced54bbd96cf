// Runs a real program of the build in a directory, with standard output and
// error captured, and reads and writes the files of a scratch directory.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace chaninfo_test {

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_file(const std::string& path)
{
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

inline void write_file(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Runs `program` with `args` in `dir`, standard input from /dev/null.
inline run_result run(const std::string& dir, const std::string& program,
                      const std::vector<std::string>& args)
{
    run_result r;
    std::string out_name = dir + "/.run_out", err_name = dir + "/.run_err";
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        std::freopen("/dev/null", "rb", stdin);
        std::freopen(out_name.c_str(), "wb", stdout);
        std::freopen(err_name.c_str(), "wb", stderr);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out_name);
    r.err = read_file(err_name);
    std::filesystem::remove(out_name);
    std::filesystem::remove(err_name);
    return r;
}

// The names in a directory, sorted, without the runner's own files.
inline std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n != ".run_out" && n != ".run_err") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace chaninfo_test
