#include "con_stream.h"

#include <iostream>
#include <locale>

ConStream::ConStream() : std::ostream(&null_) {
    // Numbers in the log look the same whatever locale the calling program chose.
    imbue(std::locale::classic());
}

void ConStream::OpenConsole() {
    if (open_) return;
    flush();
    rdbuf(std::cerr.rdbuf());
    open_ = true;
}

void ConStream::CloseConsole() {
    if (!open_) return;
    flush();
    rdbuf(&null_);
    open_ = false;
}

ConStream& Con() {
    static ConStream stream;
    return stream;
}
