#pragma once
// What the "Import" tab holds between clicks: the readers this build has, the
// one in use (chosen at start-up, changed by "Set office driver"), and the
// sheet opened last.
#include <optional>
#include <string>
#include <vector>

#include "core/import/ArticleImport.h"
#include "core/import/XlsReader.h"

namespace kv::import {

class ImportSession {
public:
    // Lists the readers and takes the first this build opens sheets with.
    ImportSession();

    const std::vector<std::string>& readers() const { return readers_; }
    // The reader in use; empty when none was found.
    const std::string& reader() const { return reader_; }
    void SetReader(const std::string& name) { reader_ = name; }

    // "Otvori fajl" with a chosen file. A file whose extension is not ".XLS"
    // is ignored (false), and the sheet open stays. Otherwise the open sheet
    // is closed and the file's sheet ARTIKLI read; XlsError (with no sheet
    // left open) when it cannot be.
    bool Open(const std::string& path);
    bool isOpen() const { return sheet_.has_value(); }
    const Sheet* sheet() const { return sheet_ ? &*sheet_ : nullptr; }
    const std::string& file() const { return file_; }

    // "Import" of the open sheet; nothing happens without one.
    ImportResult Import(reg::TDMGlavni& db, Prompter& prompter, ImportLog& log, const ImportOptions& options = {});

private:
    std::vector<std::string> readers_;
    std::string reader_;
    std::optional<Sheet> sheet_;
    std::string file_;
};

}  // namespace kv::import
