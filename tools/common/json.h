// A small writer of JSON objects for the tools' --json output: one object or array per
// run on standard output, keys in the order written.
#pragma once

#include <cstdio>
#include <string>

namespace kvtools {

inline std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Texts of the library are Latin-1; JSON wants Unicode escapes.
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Members of one object: Add("key", value) for texts, numbers and booleans.
class JsonObject {
public:
    JsonObject& Add(const char* key, const std::string& value) {
        return Raw(key, JsonString(value));
    }
    JsonObject& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
    JsonObject& Add(const char* key, long long value) { return Raw(key, std::to_string(value)); }
    JsonObject& Add(const char* key, int value) { return Add(key, static_cast<long long>(value)); }
    JsonObject& Add(const char* key, unsigned value) {
        return Add(key, static_cast<long long>(value));
    }
    JsonObject& Add(const char* key, double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", value);
        return Raw(key, text);
    }
    JsonObject& Add(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
    JsonObject& Null(const char* key) { return Raw(key, "null"); }
    // A value that is JSON already (an array or object).
    JsonObject& Raw(const char* key, const std::string& json) {
        text_ += (text_.empty() ? "" : ", ") + JsonString(key) + ": " + json;
        return *this;
    }
    std::string Text() const { return "{" + text_ + "}"; }

private:
    std::string text_;
};

inline std::string JsonArray(const std::string& joinedItems) { return "[" + joinedItems + "]"; }

}  // namespace kvtools
