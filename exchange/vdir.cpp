// The vdir export and the list of a vdir's files.
#include "vdir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "directory.h"

namespace exchange {
namespace fs = std::filesystem;

// Keeps a directory with one vCard file per entry, and lists the card files of such a directory.
// open comes first, since entry builds its paths from the dir_ that a successful open sets. entry
// names each file by a key made from the entry's name and the count of its namesakes so far, and
// writes only when the bytes differ.
bool VdirWriter::open(const std::string& dir, std::string& why) {
    std::error_code ec;
    if (!fs::exists(dir, ec) && !fs::create_directories(dir, ec)) {
        why = ec.message();
        return false;
    }
    if (!fs::is_directory(dir, ec)) {
        why = "not a directory";
        return false;
    }
    dir_ = dir;
    return true;
}

bool VdirWriter::entry(const peop& e, std::string& why) {
    const std::string name(field_text(e.name));
    // The count before this entry: the first of a name gets 0, the second 1, so the order of
    // namesakes decides which key each gets.
    const std::uint64_t occurrence = seen_[name]++;
    const UidKey key = uid_of_name(name, occurrence);
    sink_.drop();
    exporter_.vcard_entry(e, key);
    const std::string_view card = sink_.gathered();
    const fs::path target = fs::path(dir_) / (uuid_text(key) + ".vcf");
    // Left as it is when it holds this card already.
    {
        // The block closes this stream before the rename below, which Windows can refuse while the
        // target is open.
        std::ifstream in(target, std::ios::binary);
        if (in) {
            const std::string have{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (have == card) {
                ++unchanged_;
                return true;
            }
        }
    }
    // A new file beside it, of a name no other run takes, put in its place when complete.
    static std::random_device random;
    // In the same directory, so the rename stays within one file system; the leading dot and .tmp
    // keep a leftover out of vdir_files.
    const fs::path temp = fs::path(dir_) / (".karvex-export-" + std::to_string(random()) + std::to_string(random()) + ".tmp");
    std::FILE* f = std::fopen(temp.string().c_str(), "wb");
    if (!f) {
        why = temp.string() + ": " + std::strerror(errno);
        return false;
    }
    errno = 0;
    const bool ok = std::fwrite(card.data(), 1, card.size(), f) == card.size();
    // Saved now because fclose may change errno.
    const int write_errno = errno;
    // Buffered bytes may reach the disk only here, so a full disk can show up first as a failed
    // close.
    const bool closed = std::fclose(f) == 0;
    std::error_code ec;
    if (!ok || !closed) {
        why = target.string() + ": " + std::strerror(write_errno ? write_errno : errno ? errno : EIO);
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        why = target.string() + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    ++written_;
    return true;
}

bool vdir_files(const std::string& dir, std::vector<std::string>& files, std::string& why) {
    files.clear();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string ext = p.extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // "A.VCF" is taken, ".a.vcf" is not.
        if ((ext == ".vcf" || ext == ".vcard") && p.filename().string()[0] != '.' && it->is_regular_file(ec))
            files.push_back(p.string());
    }
    if (ec) {
        why = ec.message();
        return false;
    }
    // Directory iteration has no set order; sorting makes the list repeatable.
    std::sort(files.begin(), files.end());
    return true;
}

} // namespace exchange
