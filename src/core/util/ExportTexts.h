#pragma once
// Fixed texts of the dataset export and the grid print.
namespace kv::texts {
inline constexpr const char* kExportCaption = "Export...";
inline constexpr const char* kErrorCreatingTable = "Error creating table ";
// A dialog entry whose file format has no writer here; the entry follows.
inline constexpr const char* kFormatNotWritable = "Ovaj format se na ovom sistemu ne može zapisati, ništa nije zapisano: ";
// Done notice of an export that had to leave records out; the count follows.
inline constexpr const char* kRecordsLeftOut = "Obrada završena !! Zapisa koji nisu izvezeni: ";
// The grid print: the preview's caption, the progress while the report's
// texts are read, and the preview's button that saves the report as a file.
inline constexpr const char* kPrintCaption = "Print preview";
inline constexpr const char* kPrintReading = "Pripremam izvještaj...";
inline constexpr const char* kSaveReport = "Snimi izvještaj";
}  // namespace kv::texts
