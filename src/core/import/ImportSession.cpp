/*
 * Holds the import tab's reader choice and last opened sheet and hands that sheet to
 * ImportArticles; without one, Import returns a default NoRows result.
 */
#include "core/import/ImportSession.h"

#include "core/import/ImportTexts.h"

namespace kv::import {

ImportSession::ImportSession() : readers_(InstalledReaders()), reader_(InitialReader(readers_)) {}

bool ImportSession::Open(const std::string& path) {
    if (!IsXlsFile(path)) return false;
    // Cleared before reading, so a failed read leaves no sheet open.
    sheet_.reset();
    file_.clear();
    if (!CanRead(reader_)) throw XlsError(texts::kNoReader);
    sheet_ = ReadSheet(path, texts::kSheetName);
    file_ = path;
    return true;
}

ImportResult ImportSession::Import(reg::TDMGlavni& db, Prompter& prompter, ImportLog& log,
                                   const ImportOptions& options) {
    if (!sheet_) return {};
    return ImportArticles(db, *sheet_, prompter, log, options);
}

}  // namespace kv::import
