// The corpus walk, on real folders: which files a batch takes, in what order, what each output is called,
// and what it refuses or cleans up. Rendering the files is tested with the programs (tests/tools and the
// Python module's tests).

#include "engine/Corpus.h"
#include "engine/FileRender.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrel::test
{
namespace
{
namespace fs = std::filesystem;
using engine::CorpusFile;
using engine::CorpusWalk;
using engine::OutputType;

// Each test gets its own fresh folder under the system's temporary directory, and every path the
// tests build or compare is rooted there.
class CorpusWalkTest : public ::testing::Test
{
protected:
    CorpusWalkTest()
    {
        // mkdtemp rewrites the trailing six X's in place, so the name must be a writable buffer; a
        // failure throws, which fails the test before its body runs.
        std::string name = (fs::temp_directory_path() / "ombrel-corpus-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        root = name;
    }
    ~CorpusWalkTest() override { fs::remove_all(root); }

    // An empty file (the walk reads no audio), its folders made.
    std::string touch(const std::string& relative)
    {
        const auto path = root / relative;
        fs::create_directories(path.parent_path());
        // The file holds one byte, which is why the first test expects every file's bytes to be 1.
        std::ofstream(path).put('x');
        return path.string();
    }

    std::string at(const std::string& relative) const
    {
        // Normalised so that expected paths compare as plain strings with the paths the walk
        // reports.
        return (root / relative).lexically_normal().string();
    }

    // Drains the walk: next() is called until it gives an empty optional, and each file is copied
    // out in the order given.
    static std::vector<CorpusFile> walkAll(CorpusWalk&& walk)
    {
        std::vector<CorpusFile> files;
        while (auto f = walk.next())
            files.push_back(*f);
        return files;
    }

    std::vector<CorpusFile> walkAll(const std::vector<std::string>& inputs,
                                    OutputType type = OutputType::keep)
    {
        // Every walk built through this overload writes under root/out.
        return walkAll(CorpusWalk(inputs, at("out"), type));
    }

    fs::path root;
};

// Order follows the byte order of the path relative to its input folder: "sub/d.ogg" precedes
// "sub/deep/c.flac" because '.' sorts before 'e'. notes.txt, raw.raw and noextension are not taken
// from the folder; under keep, wav, flac and aif keep their type while ogg, opus and mp3 become
// wav.
TEST_F(CorpusWalkTest, FoldersGiveTheirAudioFilesInNameOrderWithOutputsMirroringTheirPaths)
{
    for (const auto* name : {"in/b.wav", "in/a.WAV", "in/sub/deep/c.flac", "in/sub/d.ogg", "in/sub/e.aif",
                             "in/notes.txt", "in/raw.raw", "in/noextension", "in/zz.opus", "loose.mp3"})
        touch(name);

    struct Case
    {
        OutputType type;
        std::vector<std::pair<std::string, std::string>> expected; // input, output (under root)
    };
    const Case cases[] = {
        {OutputType::keep,
         {{"in/a.WAV", "out/a.WAV"},
          {"in/b.wav", "out/b.wav"},
          {"in/sub/d.ogg", "out/sub/d.wav"},
          {"in/sub/deep/c.flac", "out/sub/deep/c.flac"},
          {"in/sub/e.aif", "out/sub/e.aif"},
          {"in/zz.opus", "out/zz.wav"},
          {"loose.mp3", "out/loose.wav"}}},
        {OutputType::flac,
         {{"in/a.WAV", "out/a.flac"},
          {"in/b.wav", "out/b.flac"},
          {"in/sub/d.ogg", "out/sub/d.flac"},
          {"in/sub/deep/c.flac", "out/sub/deep/c.flac"},
          {"in/sub/e.aif", "out/sub/e.flac"},
          {"in/zz.opus", "out/zz.flac"},
          {"loose.mp3", "out/loose.flac"}}},
    };
    for (const auto& c : cases)
    {
        // The folder comes before the loose file, whose output lands directly in out/ with no
        // folder of its own.
        const auto files = walkAll({at("in"), at("loose.mp3")}, c.type);
        ASSERT_EQ(files.size(), c.expected.size());
        for (std::size_t i = 0; i < files.size(); ++i)
        {
            SCOPED_TRACE(files[i].input);
            EXPECT_EQ(files[i].input, at(c.expected[i].first));
            EXPECT_EQ(files[i].output, at(c.expected[i].second));
            EXPECT_EQ(files[i].bytes, 1u);
            EXPECT_EQ(files[i].error, "");
        }
    }
    // Index 3 under keep is c.flac; its relative path is measured from the input folder, not from
    // root.
    EXPECT_EQ(walkAll({at("in")})[3].relative, "sub/deep/c.flac");
}

// A file named directly is taken even with an extension a folder search skips, and gets a wav
// output under keep. A missing file raises no error during the walk.
TEST_F(CorpusWalkTest, AFileGivenItselfIsTakenWhateverItsNameAndOneThatIsNotThereIsLeftToTheRender)
{
    touch("take.txt");
    const auto files = walkAll({at("take.txt"), "missing.wav"});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].output, at("out/take.wav"));
    EXPECT_EQ(files[1].input, engine::fullPath("missing.wav"));
    EXPECT_EQ(files[1].error, "");
}

// Under wav, in/a.flac and in/a.wav both map to out/a.wav. a.flac sorts first and wins, and the
// second mention of in/a.wav adds nothing, so the three files are a.flac, in/a.wav and
// other/a.wav.
TEST_F(CorpusWalkTest, AFileReachedTwiceComesOnceAndTwoInputsForOneOutputAreRefusedAfterTheFirst)
{
    touch("in/a.wav");
    touch("in/a.flac");
    touch("other/a.wav");
    const auto files = walkAll({at("in"), at("in/a.wav"), at("other")}, OutputType::wav);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].input, at("in/a.flac"));
    EXPECT_EQ(files[0].error, "");
    for (const auto& second : {files[1], files[2]})
    {
        EXPECT_EQ(second.output, at("out/a.wav"));
        EXPECT_EQ(second.error, "'" + second.input + "' is not rendered: its output '" + at("out/a.wav") +
                                    "' is that of '" + at("in/a.flac") +
                                    "', which comes first (rename one of them)");
    }
}

TEST_F(CorpusWalkTest, TheOutputFolderIsNotSearchedAndCannotBeAnInputFolder)
{
    touch("in/a.wav");
    // Skipped because it lies inside the output folder in/out.
    touch("in/out/a.wav"); // an earlier render into a folder inside the inputs
    // A link back to its own parent folder: the walk still yields one file, so the link neither
    // recurses without end nor adds a second copy of a.wav.
    fs::create_directory_symlink(root / "in", root / "in" / "loop");
    const auto files = walkAll(CorpusWalk({at("in")}, at("in/out"), OutputType::keep));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].input, at("in/a.wav"));

    EXPECT_THROW(CorpusWalk({at("in")}, at("in"), OutputType::keep), std::invalid_argument);
    // The link resolves to in itself, so it is refused just like the line above.
    EXPECT_THROW(CorpusWalk({at("in/loop")}, at("in"), OutputType::keep), std::invalid_argument);
}

// A real render's temporary file, named by the render itself: seen through its watch.
class NameCatcher final : public engine::TemporaryFileWatch
{
public:
    void hold() noexcept override {}
    void release() noexcept override {}
    void track(const std::string& path) noexcept override
    {
        // Only the file name is kept, since outputOfTemporary works on names.
        names.insert(fs::path(path).filename().string());
    }
    void untrack() noexcept override {}
    std::set<std::string> names;
};

TEST_F(CorpusWalkTest, TemporaryFilesAreKnownByTheNameTheRendererGivesThem)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(at("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const float samples[64] = {0.5f};
    sf_writef_float(file, samples, 64);
    sf_close(file);

    // Names with spaces, extra dots, a leading dot, an uppercase extension or "_temp" already in
    // the stem: each render must track exactly one temporary whose name maps back to its output.
    for (const std::string output : {"take 1.wav", "a.b.flac", ".hidden.aiff", "x.WAV", "y_temp.aif"})
    {
        SCOPED_TRACE(output);
        NameCatcher catcher;
        engine::RenderHooks hooks;
        hooks.temporaryFiles = &catcher;
        engine::RenderRequest request;
        request.input = at("in.wav");
        request.output = at(output);
        engine::renderFile(request, hooks);
        ASSERT_EQ(catcher.names.size(), 1u);
        EXPECT_EQ(engine::outputOfTemporary(*catcher.names.begin()), output);
    }
    // Rejected here: no suffix, seven or nine hex digits, uppercase hex, "tmp" in place of "temp",
    // and an empty stem.
    for (const std::string name : {"take.wav", "take_temp0a1b2c3.wav", "take_temp0A1B2C3D.wav",
                                   "take_temp0a1b2c3dd.wav", "take_tmp0a1b2c3d.wav", "_temp0a1b2c3d.wav"})
        EXPECT_EQ(engine::outputOfTemporary(name), std::nullopt) << name;
}

// A leftover goes with the output whose stem and extension it shares; b's two come in name order,
// 00000000 before ffffffff.
TEST_F(CorpusWalkTest, TemporaryFilesOfAnOutputThatAKilledRenderLeftComeWithIt)
{
    touch("in/a.wav");
    touch("in/sub/b.wav");
    const auto leftoverA = touch("out/a_temp0a1b2c3d.wav");
    const auto leftoverB1 = touch("out/sub/b_temp00000000.wav");
    const auto leftoverB2 = touch("out/sub/b_tempffffffff.wav");
    touch("out/c_temp0a1b2c3d.wav");    // of an output this walk does not make
    touch("out/a_temp0a1b2c3d.flac");   // of another output's name
    touch("out/sub/b_temp0a1b2c3.wav"); // not the renderer's pattern

    const auto files = walkAll({at("in")});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].leftovers, std::vector<std::string>{leftoverA});
    EXPECT_EQ(files[1].leftovers, (std::vector<std::string>{leftoverB1, leftoverB2}));
}

TEST(CorpusExtensions, AreTheFormatsLibsndfileReadsWithoutRaw)
{
    const auto& known = engine::readableExtensions();
    const std::set<std::string> extensions(known.begin(), known.end());
    for (const auto* e : {"wav", "flac", "aiff", "aif", "ogg", "opus", "rf64", "w64", "caf", "au"})
        EXPECT_EQ(extensions.count(e), 1u) << e;
    // The empty extension is absent as well, so extensionless files are not picked up from a
    // folder.
    EXPECT_EQ(extensions.count("raw"), 0u);
    EXPECT_EQ(extensions.count(""), 0u);
}

TEST(CorpusOutputTypes, AreNamedAsTheCommandLineNamesThem)
{
    EXPECT_EQ(engine::outputTypeNamed("wav"), OutputType::wav);
    EXPECT_EQ(engine::outputTypeNamed("flac"), OutputType::flac);
    EXPECT_EQ(engine::outputTypeNamed("aiff"), OutputType::aiff);
    EXPECT_EQ(engine::outputTypeNamed("mp3"), std::nullopt);
    // Names are matched case-sensitively, and mp3 is not an output type.
    EXPECT_EQ(engine::outputTypeNamed("WAV"), std::nullopt);
}
} // namespace
} // namespace ombrel::test
