/*
 * Walks a list of inputs depth first and turns each readable audio file into a CorpusFile with its
 * mirrored output path. next() keeps a stack of Listings, one per open folder, each read and
 * sorted once and then consumed by position; the next top-level input is taken only when the stack
 * is empty. State remembers each input's stat identity so repeats are dropped, each output already
 * claimed so collisions are reported, and, per output folder, the temporary files found there. The
 * readable extensions come from libsndfile's major formats plus their aliases and are computed
 * once.
 */
#include "engine/Corpus.h"

#include "engine/FileRender.h"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

namespace ombrel::engine
{
namespace
{
namespace fs = std::filesystem;

std::string lowerCase(std::string text)
{
    // Lowers only ASCII A to Z; other bytes, including those of UTF-8 characters, pass through
    // unchanged.
    for (auto& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string inQuotes(const std::string& path)
{
    // No escaping: a quote inside the path is copied as is.
    return "'" + path + "'";
}

// The extension of a file name, lower case and without the dot; empty for none.
std::string extensionOf(const std::string& name)
{
    const auto extension = fs::path(name).extension().string();
    // extension() keeps the dot, which substr(1) drops: "x.TAR.GZ" gives "gz", while ".wav" has no
    // extension at all under filesystem rules.
    return extension.empty() ? extension : lowerCase(extension.substr(1));
}

// A file or folder as stat() identifies it, whatever path leads to it.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const Identity& other) const
    {
        // Orders by device and then inode, which lets std::set hold identities.
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool operator==(const Identity& other) const { return device == other.device && inode == other.inode; }
};

std::optional<Identity> identityOf(const std::string& path, struct stat* status = nullptr)
{
    struct stat s
    {
    };
    // stat follows links, so a link and its target share one identity, and a path stat cannot read
    // has none.
    if (stat(path.c_str(), &s) != 0)
        return std::nullopt;
    if (status != nullptr)
        *status = s;
    return Identity{s.st_dev, s.st_ino};
}

bool isFolder(const std::string& path)
{
    struct stat s
    {
    };
    // Because stat follows links, a link to a folder counts as a folder here, which is how list()
    // recognises such links.
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool isReadableExtension(const std::string& name)
{
    const auto& known = readableExtensions();
    return std::binary_search(known.begin(), known.end(), extensionOf(name));
}

std::string outputName(const std::string& relative, OutputType type)
{
    fs::path name(relative);
    switch (type)
    {
        case OutputType::keep:
        {
            const auto extension = extensionOf(relative);
            if (extension != "wav" && extension != "flac" && extension != "aiff" && extension != "aif")
                name.replace_extension(".wav");
            break;
        }
        case OutputType::wav:
            name.replace_extension(".wav");
            break;
        case OutputType::flac:
            name.replace_extension(".flac");
            break;
        case OutputType::aiff:
            name.replace_extension(".aiff");
            break;
    }
    return name.string();
}

// One folder being walked: its entries, sorted, and how far the walk has come.
struct Listing
{
    std::string folder;   // full path
    std::string relative; // the prefix of its files' relative paths: "" or "a/b/"
    std::vector<std::pair<std::string, bool>> entries; // name, is a folder
    // Index of the next entry for next() to take; equal to entries.size() once the folder is done.
    std::size_t position = 0;
};

// Lists a folder: the files in it and the folders (not links to folders). Returns an error text, or "".
std::string list(Listing& listing)
{
    std::error_code error;
    // The error_code overloads do not throw; any failure ends the loop and is reported below,
    // discarding the partial list.
    fs::directory_iterator it(listing.folder, error), end;
    for (; !error && it != end; it.increment(error))
    {
        // symlink_status does not follow the link, so a link to a folder is dropped, while a link
        // to a file, like any non-folder entry, is kept as a file and filtered later by extension.
        const auto type = it->symlink_status(error).type();
        if (error)
            break;
        if (type == fs::file_type::symlink && isFolder(it->path().string()))
            continue;
        listing.entries.emplace_back(it->path().filename().string(), type == fs::file_type::directory);
    }
    if (error)
        return "cannot read folder " + inQuotes(listing.folder) + ": " + error.message();
    // Pairs compare by name bytes first; names in one folder are unique, so the flag never decides
    // the order.
    std::sort(listing.entries.begin(), listing.entries.end());
    return {};
}
} // namespace

//==============================================================================
const std::vector<std::string>& readableExtensions()
{
    static const std::vector<std::string> extensions = []
    {
        // Other names the formats go by, by the extension libsndfile gives the format.
        const std::pair<const char*, const char*> otherNames[] = {
            {"aiff", "aif"}, {"aiff", "aifc"}, {"au", "snd"},  {"iff", "svx"}, {"oga", "ogg"},
            {"oga", "opus"}, {"m1a", "mp3"},   {"m1a", "mp2"}, {"m1a", "mpa"}, {"wav", "wave"},
            {"wav", "nist"}, {"wav", "sph"},   {"sf", "ircam"}};

        std::set<std::string> found;
        int count = 0;
        // count starts at 0, so a query that writes nothing leaves the list empty.
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
        for (int i = 0; i < count; ++i)
        {
            SF_FORMAT_INFO info{};
            info.format = i;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 ||
                info.extension == nullptr)
                continue;
            if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW)
                continue;
            const auto extension = lowerCase(info.extension);
            found.insert(extension);
            // Aliases are added only for extensions this libsndfile reports, so "mp3" is accepted
            // only when "m1a" is.
            for (const auto& [of, other] : otherNames)
                if (extension == of)
                    found.insert(other);
        }
        // The set drops duplicate extensions shared by several formats and keeps them sorted,
        // which the binary search in isReadableExtension needs.
        return std::vector<std::string>(found.begin(), found.end());
    }();
    return extensions;
}

std::optional<std::string> outputOfTemporary(const std::string& fileName)
{
    // renderFile() names it stem + "_temp" + eight hexadecimal digits + extension, after the output's name.
    constexpr std::size_t tagLength = 5 + 8; // "_temp" and the digits
    const fs::path name(fileName);
    const auto stem = name.stem().string();
    // The stem must be longer than the tag so the output keeps a non-empty stem, and a '/' means a
    // path rather than a bare name.
    if (stem.size() <= tagLength || fileName.find('/') != std::string::npos)
        return std::nullopt;
    const auto tag = stem.substr(stem.size() - tagLength);
    // Only lower-case hexadecimal digits are accepted, so "_temp0A1B2C3D" is rejected.
    if (tag.compare(0, 5, "_temp") != 0 || tag.find_first_not_of("0123456789abcdef", 5) != std::string::npos)
        return std::nullopt;

    const auto output = stem.substr(0, stem.size() - tagLength) + name.extension().string();
    // The name the renderer would give a temporary file of that output, to be sure it is one.
    const fs::path owner(output);
    // The name is rebuilt from the candidate output the same way it was taken apart, and only an
    // exact match is accepted.
    if (owner.stem().string() + tag + owner.extension().string() != fileName)
        return std::nullopt;
    return output;
}

std::optional<OutputType> outputTypeNamed(const std::string& name) noexcept
{
    if (name == "wav")
        return OutputType::wav;
    if (name == "flac")
        return OutputType::flac;
    if (name == "aiff")
        return OutputType::aiff;
    return std::nullopt;
}

//==============================================================================
struct CorpusWalk::State
{
    std::vector<std::string> inputs;
    std::size_t nextInput = 0;
    std::string outputFolder;
    // Empty when the output folder did not exist at construction; folders are then compared by
    // their full path strings.
    std::optional<Identity> outputFolderIdentity;
    OutputType type = OutputType::keep;

    std::vector<Listing> folders; // the folders being walked, innermost last
    std::set<Identity> inputsSeen;
    std::unordered_map<std::string, std::string> outputsTaken; // output -> the input it is the render of
    // Per output folder listed so far: the temporary files in it, by the output they stand for.
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>> leftovers;

    bool isOutputFolder(const std::string& folder) const
    {
        // Comparing identities also matches the output folder when it is reached through another
        // path or a link.
        if (outputFolderIdentity)
            return identityOf(folder) == outputFolderIdentity;
        return folder == outputFolder;
    }

    std::vector<std::string> leftoversOf(const std::string& output)
    {
        const fs::path path(output);
        const auto folder = path.parent_path().string();
        auto found = leftovers.find(folder);
        // Each folder is scanned once, on its first output; later outputs in it reuse the map.
        if (found == leftovers.end())
        {
            found = leftovers.emplace(folder, decltype(leftovers)::mapped_type{}).first;
            std::error_code error;
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
                if (const auto owner = outputOfTemporary(it->path().filename().string()))
                    if (it->is_regular_file(error))
                        found->second[*owner].push_back(it->path().string());
        }
        const auto ofOutput = found->second.find(path.filename().string());
        if (ofOutput == found->second.end())
            return {};
        // Moved out and erased, so a temporary file is handed to at most one CorpusFile.
        auto files = std::move(ofOutput->second);
        found->second.erase(ofOutput);
        std::sort(files.begin(), files.end());
        return files;
    }

    std::optional<CorpusFile> fileAt(const std::string& input, const std::string& relative)
    {
        struct stat status
        {
        };
        const auto identity = identityOf(input, &status);
        // A file already seen under any path is skipped entirely; one that stat cannot identify is
        // never deduplicated and reports 0 bytes.
        if (identity && !inputsSeen.insert(*identity).second)
            return std::nullopt;

        CorpusFile file;
        file.input = input;
        file.relative = relative;
        // Normalised lexically so that outputs spelled with different "." or ".." parts are the
        // same key in outputsTaken.
        file.output = (fs::path(outputFolder) / outputName(relative, type)).lexically_normal().string();
        file.bytes = identity ? static_cast<std::uint64_t>(status.st_size) : 0;

        // emplace keeps the first claimant; a later file still comes back, with error set and no
        // leftovers, so the caller can report why it is skipped.
        const auto [taken, isNew] = outputsTaken.emplace(file.output, file.input);
        if (!isNew)
            file.error = inQuotes(file.input) + " is not rendered: its output " + inQuotes(file.output) +
                         " is that of " + inQuotes(taken->second) +
                         ", which comes first (rename one of them)";
        else
            file.leftovers = leftoversOf(file.output);
        return file;
    }
};

CorpusWalk::CorpusWalk(const std::vector<std::string>& inputs, const std::string& outputFolder,
                       OutputType type)
    : state(std::make_unique<State>())
{
    state->inputs = inputs;
    state->outputFolder = fullPath(outputFolder);
    state->outputFolderIdentity = identityOf(state->outputFolder);
    state->type = type;
    for (const auto& input : inputs)
    {
        const auto full = fullPath(input);
        // Only folder inputs are refused; a file input is not compared with the output folder
        // here.
        if (isFolder(full) && state->isOutputFolder(full))
            throw std::invalid_argument("the output folder " + inQuotes(state->outputFolder) +
                                        " is the input folder " + inQuotes(full) +
                                        "; choose an output folder apart from the inputs");
    }
}

CorpusWalk::~CorpusWalk() = default;

std::optional<CorpusFile> CorpusWalk::next()
{
    auto& s = *state;
    for (;;)
    {
        // An open folder is finished before the next top-level input is taken, so each input's
        // files come together, depth first.
        if (!s.folders.empty())
        {
            auto& listing = s.folders.back();
            if (listing.position == listing.entries.size())
            {
                s.folders.pop_back();
                continue;
            }
            // Copied rather than bound by reference, because push_back below can reallocate
            // folders and leave listing dangling.
            const auto [name, isSubfolder] = listing.entries[listing.position++];
            const auto path = listing.folder + "/" + name;
            const auto relative = listing.relative + name;
            if (isSubfolder)
            {
                // Skipping the output folder keeps the walk from descending into earlier renders.
                if (s.isOutputFolder(path))
                    continue;
                Listing inner{path, relative + "/", {}, 0};
                // An unreadable subfolder comes back as a CorpusFile of its own with error set;
                // the following call resumes with the parent's next entry.
                if (auto error = list(inner); !error.empty())
                    return CorpusFile{path, relative, {}, 0, {}, std::move(error)};
                s.folders.push_back(std::move(inner));
                continue;
            }
            // The extension filter applies only to files found in folders; a file given directly
            // skips it.
            if (!isReadableExtension(name))
                continue;
            if (auto file = s.fileAt(path, relative))
                return file;
            continue;
        }

        if (s.nextInput == s.inputs.size())
            return std::nullopt;
        const auto input = fullPath(s.inputs[s.nextInput++]);
        if (isFolder(input))
        {
            Listing top{input, {}, {}, 0};
            if (auto error = list(top); !error.empty())
                return CorpusFile{input, fs::path(input).filename().string(), {}, 0, {}, std::move(error)};
            s.folders.push_back(std::move(top));
            continue;
        }
        // A file given itself, whatever its name; one that does not exist is the render's to report.
        if (auto file = s.fileAt(input, fs::path(input).filename().string()))
            return file;
    }
}
} // namespace ombrel::engine
