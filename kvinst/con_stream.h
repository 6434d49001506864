// The installation log. Closed, everything written is discarded; with the console open it
// goes to the standard error stream. Every line is written with std::endl, so a watcher
// sees each step as it happens.
#pragma once

#include <ostream>
#include <streambuf>

class ConStream : public std::ostream {
public:
    ConStream();
    ConStream(const ConStream&) = delete;
    ConStream& operator=(const ConStream&) = delete;

    // Both do nothing when the console is already in the state asked for.
    void OpenConsole();
    void CloseConsole();
    bool IsOpen() const { return open_; }

private:
    class NullBuf : public std::streambuf {
    protected:
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    NullBuf null_;
    bool open_ = false;
};

// The process-wide log of the installation library.
ConStream& Con();
