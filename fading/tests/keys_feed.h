// Test helper: standard input replaced by a pipe holding the given keys,
// so that the ESC polls of a stage see them; restored at scope end.
#pragma once

#include <unistd.h>

#include <string>

namespace chsim {

class stdin_keys {
public:
    explicit stdin_keys(const std::string& keys)
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        ssize_t written = ::write(fds[1], keys.data(), keys.size());
        (void)written;
        ::close(fds[1]);
        saved_ = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
    }
    ~stdin_keys()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
        }
    }
    stdin_keys(const stdin_keys&) = delete;
    stdin_keys& operator=(const stdin_keys&) = delete;

private:
    int saved_ = -1;
};

}  // namespace chsim
