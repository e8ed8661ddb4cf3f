// Strings that read and write themselves through an Archive as a 4-byte
// signed byte count followed by the text and its terminating NUL (UTF-16
// units in little-endian order for SerialWString).
#pragma once

#include "common/strings.h"
#include "common/wstring.h"
#include "common/xmlstring.h"

class Archive;

// Serialize reads when Archive::IsReading, else writes: 1 / 0. A count of 0
// or less read back leaves the text as it was; a count larger than what the
// archive delivers fails without allocating more than what arrived.
class SerialString : public String {
public:
    SerialString() {}
    SerialString(const char* text) : String(text) {}
    ~SerialString() override;
    using String::operator=;
    int Serialize(Archive& archive);
};

class SerialWString : public WString {
public:
    SerialWString() {}
    SerialWString(const char16_t* text) : WString(text) {}
    ~SerialWString() override;
    using WString::operator=;
    int Serialize(Archive& archive);
};

class SerialXmlString : public XmlString {
public:
    SerialXmlString() {}
    SerialXmlString(const char* text) : XmlString(text) {}
    ~SerialXmlString() override;
    using XmlString::operator=;
    int Serialize(Archive& archive);
};
