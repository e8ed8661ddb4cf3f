// Reading the message catalogues ("id=text" lines, CR LF) of the sample media.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// The text of id in a catalogue's text, or "<no text for id>".
inline std::string CatalogueEntry(const std::string& catalogue, const std::string& id) {
    std::istringstream in(catalogue);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, id.size() + 1, id + "=") == 0) return line.substr(id.size() + 1);
    }
    return "<no text for " + id + ">";
}

// The text of id in the catalogue file at a host path.
inline std::string CatalogueFileEntry(const std::string& path, const std::string& id) {
    std::ifstream in(path, std::ios::binary);
    return CatalogueEntry(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), id);
}
