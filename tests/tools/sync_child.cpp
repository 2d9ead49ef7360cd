// Uploads the register's unsent invoices, as `kovira --upload` does, over the
// settings file and database given. The kill and concurrency tests of the
// upload run it as a process of its own.
#include <iostream>

#include "core/sync/SyncCommand.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: kovira_sync_child SETTINGS DATABASE [--download]" << std::endl;
        return 2;
    }
    const bool download = argc > 3 && std::string(argv[3]) == "--download";
    return kv::sync::SyncCommand(download ? kv::sync::SyncOperation::Download : kv::sync::SyncOperation::Upload, argv[1],
                                 argv[2], std::cout);
}
