// The settings store: window settings, last directory, and the variables and structs state
// written and read back under their exact keys, an older file, and entries that must be refused.
#include "shell/ApplicationSettings.h"
#include "shell/VariablesStateFile.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "support/FileSizeLimit.h"
#include "variables/StructCreator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Failures show the texts themselves.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}

namespace Zavik::OpenCL::Tools {
namespace {

// Gives each test an empty settings store and frees the variables and structs held in its members.
// A test that loads into lists of its own must move the variables into the members or free them
// itself.
class SettingsStateTest : public testing::Test {
protected:
    // Clearing here as well as in TearDown covers a run that ended before its TearDown and left
    // entries in the store.
    void SetUp() override { QSettings().clear(); }
    void TearDown() override {
        // Variables go before the structs, since a struct buffer is built with a pointer to its
        // definition.
        for (QList<CachedVariable*>& list : lists) {
            qDeleteAll(list);
            list.clear();
        }
        // Containing structs go before the structs they contain.
        while (!structs.isEmpty()) {
            structs.takeLast()->Release(true);
        }
        QSettings().clear();
    }

    static QString StoreFile() { return QSettings().fileName(); }
    // Replaces the store's file with raw text, past the settings class, so that a test can set up
    // layouts and values the writers would not produce. A failed open returns from this helper
    // only; the calling test goes on.
    static void WriteStore(const QByteArray& text) {
        // Writes out changes still pending in memory, such as the clear of SetUp. Left pending,
        // they could be written later over the text put in the file here.
        QSettings().sync();
        const QDateTime before = QFileInfo(StoreFile()).lastModified();
        QFile file(StoreFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // The bytes have to reach the file before its time is set; a write at closing would move
        // the time again.
        file.flush();
        // The settings class notices a changed file by its size and time: a text of the old
        // size written within the same moment would pass for the old one.
        if (before.isValid()) {
            // One second past the old time makes the two differ even when both texts have the same
            // length. Without an earlier file there is nothing to differ from, and the time is
            // left alone.
            file.setFileTime(before.addSecs(1), QFileDevice::FileModificationTime);
        }
    }

    // Builds a struct from pairs of type and field name, in the order of the stored text "int;x",
    // and appends it to structs. A contained struct is looked up by name among those already
    // there, so it has to be added first. The fields {"B", "b"} and {"A", "a2"} give the sub
    // structs B, A, in field order.
    VornakStructDefinition*
    AddStruct(const std::string& name,
              const std::vector<std::pair<std::string, std::string>>& fields) {
        std::vector<std::string> names;
        // rows owns the type details, and types holds plain pointers to the same objects for the
        // constructor call. The details are freed when this method returns.
        std::vector<std::unique_ptr<DataTypesDetailsStruct>> rows;
        std::vector<DataTypesDetailsStruct*> types;
        std::vector<VornakStructDefinition*> subs;
        for (const auto& [type, fieldName] : fields) {
            names.push_back(fieldName);
            rows.emplace_back(StructCreator::getTypeDetailsByString(type));
            types.push_back(rows.back().get());
            if (rows.back()->primitive == VORNAK_STRUCT) {
                for (VornakStructDefinition* s : structs) {
                    if (s->Name() == type) {
                        subs.push_back(s);
                    }
                }
            }
        }
        auto* definition = new VornakStructDefinition(name, names, types, subs);
        structs.append(definition);
        return definition;
    }

    ListsByKind lists;
    // A second name for one list inside lists, not a copy: a buffer appended here is what
    // saveVariablesStateFile(lists, written) sees. The references are bound to lists, which
    // therefore has to be declared before them.
    QList<CachedVariable*>& buffers = lists[kBufferKind];
    QList<CachedVariable*>& images = lists[kImageKind];
    QList<CachedVariable*>& samplers = lists[kSamplerKind];
    QList<VornakStructDefinition*> structs;
    // What the test's "window" last read or wrote.
    StoredEntries written;
};

TEST_F(SettingsStateTest, StoreLocation) {
    // Only the end of the path is compared, because the folder that holds config depends on where
    // the tests run.
    EXPECT_TRUE(StoreFile().endsWith("/config/Zavik/Vornak.ini")) << StoreFile().toStdString();
    // Known without opening the store, and the one the settings class opens.
    EXPECT_EQ(SettingsStorePath(), StoreFile());
}

// Runs each writer while files may not grow past a limit. A writer must then return false, leave
// the store byte for byte as it was and leave no extra file beside it; once the limit is gone, the
// same call must succeed.
TEST_F(SettingsStateTest, AFailedWriteKeepsTheStoreAndSaysSo) {
    AddStruct("Point", {{"float", "x"}});
    buffers.append(new CachedVariable(
        new VornakBufferVariable("A", "__global", "READ_ONLY", VORNAK_FLOAT, 4, "float4", 16, "",
                                 false, false, ARG_INPUT, "CL_MEM_READ_ONLY", false)));
    QWidget window;
    WindowChoices choices{0, true, "/old/adb"};
    // The structs get a record apart from written, so the variables writer and the structs writer
    // each compare with their own last success.
    StoredEntries structsWritten;
    const std::vector<std::pair<const char*, std::function<bool()>>> writers = {
        {"window", [&] { return writeWindowSettings(window); }},
        {"choices",
         [&] {
             return writeChangedChoices(choices, {1, false, "/opt/sdk/platform-tools/adb"});
         }},
        {"directory", [] { return saveLastUsedDirectory("/data/kernels/"); }},
        {"variables", [&] { return saveVariablesStateFile(lists, written); }},
        {"structs", [&] { return saveStructsStateFile(structs, structsWritten); }},
    };
    // A store that every writer has written before, with other values, each shorter than the
    // value written below.
    WindowChoices oldChoices;
    writeChangedChoices(oldChoices, choices);
    saveLastUsedDirectory("/old/");
    StoredEntries none;
    // The lists and the record are both empty here, so the merge has nothing to add or remove. The
    // call only brings the variables part of the store into the shape this writer gives it.
    saveVariablesStateFile({}, none);
    saveStructsStateFile({}, none);
    QFile file(StoreFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // These bytes are the reference for each failed write below, and their count is also the
    // second size limit.
    const QByteArray old = file.readAll();
    file.close();
    const QDir directory = QFileInfo(StoreFile()).dir();
    // Taken before the first failing write, with hidden entries included, so that a temporary or
    // lock file left behind shows up as a difference.
    const QStringList names = directory.entryList(QDir::AllEntries | QDir::Hidden);

    // Room for a few bytes, and room for a copy of the old store but not for the new one.
    for (const rlim_t room : {rlim_t(16), rlim_t(old.size())}) {
        for (const auto& [what, write] : writers) {
            {
                // The limit object lives only in this inner block, so the checks that follow it
                // run after the limit has ended.
                kit_test::FileSizeLimit full(room);
                // If the limit could not be set, the write would succeed and the next check would
                // blame the writer for it.
                ASSERT_TRUE(full.active());
                EXPECT_FALSE(write()) << what << " " << room;
            }
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), old) << what << " " << room;
            file.close();
            EXPECT_EQ(directory.entryList(QDir::AllEntries | QDir::Hidden), names) << what;
        }
    }
    // With room again each writer succeeds.
    for (const auto& [what, write] : writers) {
        // A failed save leaves the caller's record as it was, so buffer A and struct Point still
        // count as new. Had the record been updated on failure, the merge would find them
        // unchanged and leave them out of the store.
        EXPECT_TRUE(write()) << what;
    }
    EXPECT_EQ(loadLastUsedDirectory(), "/data/kernels/");
    EXPECT_EQ(QSettings().value("RYXMainWindow/ADBPath").toString(), "/opt/sdk/platform-tools/adb");
}

TEST_F(SettingsStateTest, WindowSettingsDefaultsAndRoundTrip) {
    QWidget window;
    // Starts away from the default, so the later check for 0 proves that the reader set it.
    int device = 5;
    // The last argument is the path in use so far. With nothing stored it comes back as the
    // choice, which the adbPath check below confirms.
    const WindowChoices first = readWindowSettings(window, device, "/opt/sdk/adb");
    EXPECT_EQ(window.size(), QSize(400, 400));
    EXPECT_EQ(window.pos(), QPoint(200, 200));
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(device, 0);
    EXPECT_TRUE(first.autoSave);
    EXPECT_EQ(first.adbPath, "/opt/sdk/adb");

    window.resize(640, 480);
    window.move(30, 40);
    writeWindowSettings(window);
    WindowChoices choices{0, true, "/usr/bin/adb"};
    writeChangedChoices(choices, {2, false, "/opt/sdk/adb"});
    {
        QSettings settings;
        // Read by their full keys and not through readWindowSettings: a key misspelt alike in
        // writer and reader would still survive a round trip, but would lose the settings of
        // existing stores.
        EXPECT_EQ(settings.value("RYXMainWindow/size").toSize(), QSize(640, 480));
        EXPECT_EQ(settings.value("RYXMainWindow/pos").toPoint(), QPoint(30, 40));
        EXPECT_EQ(settings.value("RYXMainWindow/isMax").toBool(), false);
        EXPECT_EQ(settings.value("RYXMainWindow/lastUsedDevice").toInt(), 2);
        EXPECT_EQ(settings.value("RYXMainWindow/SaveSessionEnabled").toBool(), false);
        EXPECT_EQ(settings.value("RYXMainWindow/ADBPath").toString(), "/opt/sdk/adb");
        // An empty stored path leaves the current one in place.
        settings.setValue("RYXMainWindow/ADBPath", "");
    }
    // A fresh widget, so that the size and position checked next can only have come from the
    // store.
    QWidget other;
    const WindowChoices second = readWindowSettings(other, device, "/usr/bin/adb");
    EXPECT_EQ(other.size(), QSize(640, 480));
    EXPECT_EQ(other.pos(), QPoint(30, 40));
    EXPECT_EQ(device, 2);
    EXPECT_FALSE(second.autoSave);
    EXPECT_EQ(second.adbPath, "/usr/bin/adb");

    // Only the flag changes; the size 640 by 480 and the position stay stored, so the maximised
    // state has to come from this key.
    QSettings().setValue("RYXMainWindow/isMax", true);
    QWidget maximised;
    readWindowSettings(maximised, device);
    EXPECT_TRUE(maximised.isMaximized());
}

TEST_F(SettingsStateTest, LastUsedDirectoryFallsBackToHome) {
    EXPECT_EQ(loadLastUsedDirectory(), QDir::homePath());
    saveLastUsedDirectory("/data/kernels/");
    // The spaces belong to the key. In the file they appear percent-encoded, as the older store
    // layout further down shows.
    EXPECT_EQ(QSettings().value("Code file location/Code file directory").toString(),
              "/data/kernels/");
    EXPECT_EQ(loadLastUsedDirectory(), "/data/kernels/");
    // An empty directory counts as none stored: the next load gives the home directory, not an
    // empty path.
    saveLastUsedDirectory("");
    EXPECT_EQ(loadLastUsedDirectory(), QDir::homePath());
}

// Writes buffers, images and samplers, checks the raw keys, then loads them into new lists and
// compares the variables. The key checks guard existing stores, which a round trip alone would
// not.
TEST_F(SettingsStateTest, VariablesRoundTripUnderTheirKeysWithoutLocalBuffers) {
    VornakStructDefinition* point = AddStruct("Point", {{"float", "x"}, {"int4", "v"}});
    buffers.append(new CachedVariable(
        new VornakBufferVariable("A", "__global", "READ_ONLY", VORNAK_FLOAT, 4, "float4", 16,
                                 "/in/a.txt", false, false, ARG_INPUT, "CL_MEM_READ_ONLY", false)));
    // This hidden buffer stands between A and S on purpose. Leaving it out must close the gap, so
    // S is stored as entry 2 of 2 and not as entry 3 with a hole before it.
    buffers.append(new CachedVariable(new VornakBufferVariable(
        "__Temp__Local__Buffer__For__tmp", "__local", "NONE", VORNAK_INT, 1, "int", 8, "", false,
        false, ARG_INPUT, "CL_MEM_USE_HOST_PTR", false)));
    buffers.append(new CachedVariable(new VornakStructBufferVariable(
        "S", "__global", "NONE", 3, "", point, true, false, ARG_INOUT, "CL_MEM_READ_WRITE", true)));
    auto* image = new VornakImageVariable("img", "__global", "READ_WRITE", "CL_UNORM_INT8",
                                          "CL_RGBA", 32, 24, ARG_OUTPUT, "CL_MEM_WRITE_ONLY", true);
    // The test follows this path as text only: it is compared under its key and again in the
    // loaded image.
    image->Initialize("/pictures/gone.bmp");
    images.append(new CachedVariable(image));
    samplers.append(new CachedVariable(
        new VornakSamplerVariable("smp", true, "CLK_ADDRESS_CLAMP", "CLK_FILTER_LINEAR")));
    samplers.append(new CachedVariable(
        new VornakSamplerVariable("plain", false, "CLK_ADDRESS_NONE", "CLK_FILTER_NEAREST")));

    saveVariablesStateFile(lists, written);
    {
        QSettings settings;
        settings.beginGroup("Variables");
        EXPECT_EQ(settings.value("Buffers/size").toInt(), 2);
        // The settings class numbers array entries from 1 in the file, while setArrayIndex counts
        // from 0, so the first buffer of the list is Buffers/1.
        EXPECT_EQ(settings.value("Buffers/1/Name").toString(), "A");
        EXPECT_EQ(settings.value("Buffers/1/Memory space").toString(), "__global");
        EXPECT_EQ(settings.value("Buffers/1/Access qualifier").toString(), "READ_ONLY");
        EXPECT_EQ(settings.value("Buffers/1/Data type").toString(), "float4");
        EXPECT_EQ(settings.value("Buffers/1/Buffer size").toUInt(), 16u);
        EXPECT_EQ(settings.value("Buffers/1/Value").toString(), "/in/a.txt");
        EXPECT_EQ(settings.value("Buffers/1/Memory flags").toString(), "CL_MEM_READ_ONLY");
        EXPECT_EQ(settings.value("Buffers/2/Name").toString(), "S");
        EXPECT_EQ(settings.value("Buffers/2/Data type").toString(), "Point");
        EXPECT_EQ(settings.value("Buffers/2/Randomize buffer content").toBool(), true);
        // The mode is stored as a number: ARG_INOUT is 2 here, and other tests read 0 as ARG_INPUT
        // and 1 as ARG_OUTPUT. Renumbering the enumeration would change the meaning of stored
        // entries.
        EXPECT_EQ(settings.value("Buffers/2/IO Mode").toInt(), 2);
        EXPECT_EQ(settings.value("Buffers/2/Read output").toBool(), true);
        EXPECT_EQ(settings.value("Images/1/Value").toString(), "/pictures/gone.bmp");
        EXPECT_EQ(settings.value("Images/1/width").toUInt(), 32u);
        EXPECT_EQ(settings.value("Images/1/Channel order").toString(), "CL_RGBA");
        // Compared as text, because toBool would accept "true" as well and hide a change of the
        // stored form.
        EXPECT_EQ(settings.value("Samplers/1/Normalized coordinates").toString(), "1");
        EXPECT_EQ(settings.value("Samplers/2/Normalized coordinates").toString(), "0");
        EXPECT_EQ(settings.value("Samplers/1/Addressing mode").toString(), "CLK_ADDRESS_CLAMP");
        EXPECT_EQ(settings.value("Samplers/1/Filtering mode").toString(), "CLK_FILTER_LINEAR");
    }

    ListsByKind newLists;
    QList<CachedVariable*>& newBuffers = newLists[kBufferKind];
    QList<CachedVariable*>& newImages = newLists[kImageKind];
    QList<CachedVariable*>& newSamplers = newLists[kSamplerKind];
    // The structs are passed along because entry S holds only the type name Point; without a
    // definition of that name it would be refused. An empty result means that no entry failed.
    EXPECT_EQ(loadVariablesStateFile(newLists, structs), "");
    ASSERT_EQ(newBuffers.size(), 2);
    ASSERT_EQ(newImages.size(), 1);
    ASSERT_EQ(newSamplers.size(), 2);
    const auto* a = dynamic_cast<VornakBufferVariable*>(newBuffers[0]->getVariable());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Name(), "A");
    EXPECT_EQ(a->DataTypeStr(), "float4");
    EXPECT_EQ(a->BufferSize(), 16u);
    EXPECT_EQ(a->SourceValue(), "/in/a.txt");
    EXPECT_EQ(a->Access(), "READ_ONLY");
    EXPECT_EQ(a->MemoryFlags(), "CL_MEM_READ_ONLY");
    // The cast proves the class as well as the values: a type name that belongs to a struct has to
    // give a struct buffer, not a plain one.
    const auto* s = dynamic_cast<VornakStructBufferVariable*>(newBuffers[1]->getVariable());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->DataTypeStr(), "Point");
    EXPECT_EQ(s->BufferSize(), 3u);
    EXPECT_TRUE(s->IsRandomized());
    EXPECT_EQ(s->IOMode(), ARG_INOUT);
    EXPECT_TRUE(s->ReadOutputData());
    const auto* img = dynamic_cast<VornakImageVariable*>(newImages[0]->getVariable());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->MemSpace(), "__global");
    EXPECT_EQ(img->SourceValue(), "/pictures/gone.bmp");
    EXPECT_EQ(img->Width(), 32u);
    EXPECT_EQ(img->Height(), 24u);
    EXPECT_EQ(img->ChannelDataType(), "CL_UNORM_INT8");
    EXPECT_EQ(img->IOMode(), ARG_OUTPUT);
    const auto* smp = dynamic_cast<VornakSamplerVariable*>(newSamplers[0]->getVariable());
    ASSERT_NE(smp, nullptr);
    EXPECT_TRUE(smp->NormalizedCoordinates());
    EXPECT_EQ(smp->FilteringMode(), "CLK_FILTER_LINEAR");
    EXPECT_FALSE(dynamic_cast<VornakSamplerVariable*>(newSamplers[1]->getVariable())
                     ->NormalizedCoordinates());
    // Hands the loaded variables to the fixture's lists, so that TearDown frees them together with
    // the first set.
    buffers += newBuffers;
    images += newImages;
    samplers += newSamplers;
}

// A buffer's data type is read as every type text is: a struct named like a built-in type stays
// a struct buffer, and the build's spelling of a built-in type is that type.
TEST_F(SettingsStateTest, BufferDataTypesAreReadAsTypeTexts) {
    // The name begins with that of the built-in int2. A reader that compared only the beginning
    // would make a plain buffer of it, and the cast to a struct buffer below would give null.
    VornakStructDefinition* named = AddStruct("int2_t", {{"int", "x"}, {"float", "y"}});
    buffers.append(new CachedVariable(new VornakStructBufferVariable("S", "__global", "NONE", 2, "",
                                                                     named, false, true, ARG_INPUT,
                                                                     "CL_MEM_READ_WRITE", false)));
    buffers.append(new CachedVariable(
        new VornakBufferVariable("U", "__global", "NONE", VORNAK_UINT, 1, "unsigned int", 4, "",
                                 false, true, ARG_INPUT, "CL_MEM_READ_WRITE", false)));
    saveVariablesStateFile(lists, written);

    ListsByKind newLists;
    QList<CachedVariable*>& newBuffers = newLists[kBufferKind];
    EXPECT_EQ(loadVariablesStateFile(newLists, structs), "");
    ASSERT_EQ(newBuffers.size(), 2);
    const auto* s = dynamic_cast<VornakStructBufferVariable*>(newBuffers[0]->getVariable());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->DataTypeStr(), "int2_t");
    const auto* u = dynamic_cast<VornakBufferVariable*>(newBuffers[1]->getVariable());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->BasicType(), VORNAK_UINT);
    // The spelling is kept as stored although the type is recognised as VORNAK_UINT, so another
    // save does not rewrite the entry in other words.
    EXPECT_EQ(u->DataTypeStr(), "unsigned int");
    EXPECT_EQ(u->BufferSize(), 4u);
    buffers += newBuffers;
}

TEST_F(SettingsStateTest, StructsAreWrittenAfterTheirSubStructsAndReadBackNested) {
    AddStruct("A", {{"int", "x"}, {"float4", "y"}});
    AddStruct("B", {{"A", "a"}, {"char", "c"}});
    AddStruct("C", {{"B", "b"}, {"A", "a2"}});
    // The list order puts the containing structs first.
    structs = {structs[2], structs[1], structs[0]};
    // With an empty record all three structs count as new and are merged in as C, B, A.
    // ContainedFirst then passes over C, which waits for B, and B, which waits for A, and takes A;
    // the next rounds take B and then C.
    saveStructsStateFile(structs, written);
    {
        QSettings settings;
        EXPECT_EQ(settings.value("Structs/User Structs/size").toInt(), 3);
        // In the stored text "#" ends the struct's name, "$" separates the fields and ";"
        // separates a field's type from its name.
        EXPECT_EQ(settings.value("Structs/User Structs/1/StructInfo").toString(),
                  "A#int;x$float4;y");
        EXPECT_EQ(settings.value("Structs/User Structs/2/StructInfo").toString(), "B#A;a$char;c");
        EXPECT_EQ(settings.value("Structs/User Structs/3/StructInfo").toString(), "C#B;b$A;a2");
    }
    QList<VornakStructDefinition*> loaded;
    EXPECT_EQ(loadStructsStateFile(loaded), "");
    ASSERT_EQ(loaded.size(), 3);
    EXPECT_EQ(loaded[0]->Name(), "A");
    EXPECT_EQ(loaded[2]->Name(), "C");
    // The index counts the struct fields in field order, so 0 is B and 1 is A. The pointers are
    // compared, which shows that C refers to the loaded definitions themselves and not to copies.
    EXPECT_EQ(loaded[2]->getSubStructDefinition(0), loaded[1]);
    EXPECT_EQ(loaded[2]->getSubStructDefinition(1), loaded[0]);
    EXPECT_EQ(loaded[1]->getDefinitionAsString(), "B#A;a$char;c");
    // These structs are in a local list that TearDown does not see. Taking them from the back
    // releases C before B and B before A, so a containing struct goes before what it contains.
    while (!loaded.isEmpty()) {
        loaded.takeLast()->Release(true);
    }
}

// A store as an older toolkit wrote it by hand: texts for numbers and bools, percent-encoded
// keys, geometry in the "@Size"/"@Point" form.
TEST_F(SettingsStateTest, OlderStoreLayoutReads) {
    // In this raw form %20 stands for a space and a backslash for the slash used in keys:
    // Buffers\1\Memory%20space in the Variables section is the key Variables/Buffers/1/Memory
    // space.
    WriteStore("[RYXMainWindow]\n"
               "size=@Size(700 500)\n"
               "pos=@Point(10 20)\n"
               "isMax=false\n"
               "lastUsedDevice=1\n"
               "SaveSessionEnabled=false\n"
               "ADBPath=/sdk/platform-tools/adb\n\n"
               "[Code%20file%20location]\n"
               "Code%20file%20directory=/home/u/kernels/\n\n"
               "[Structs]\n"
               "User%20Structs\\1\\StructInfo=\"P#float;x$uint2;id\"\n"
               "User%20Structs\\size=1\n\n"
               "[Variables]\n"
               "Buffers\\1\\Name=data\n"
               "Buffers\\1\\Memory%20space=__global\n"
               "Buffers\\1\\Access%20qualifier=NONE\n"
               "Buffers\\1\\Data%20type=P\n"
               "Buffers\\1\\Buffer%20size=4\n"
               "Buffers\\1\\Value=\n"
               "Buffers\\1\\Randomize%20buffer%20content=false\n"
               "Buffers\\1\\Zero%20buffer%20content=true\n"
               "Buffers\\1\\IO%20Mode=1\n"
               "Buffers\\1\\Memory%20flags=CL_MEM_USE_HOST_PTR\n"
               "Buffers\\1\\Read%20output=true\n"
               "Buffers\\size=1\n"
               "Images\\1\\Name=bare\n"
               "Images\\1\\Access%20qualifier=READ_ONLY\n"
               "Images\\size=1\n"
               "Samplers\\1\\Name=s\n"
               "Samplers\\1\\Normalized%20coordinates=1\n"
               "Samplers\\1\\Addressing%20mode=CLK_ADDRESS_REPEAT\n"
               "Samplers\\1\\Filtering%20mode=CLK_FILTER_NEAREST\n"
               "Samplers\\size=1\n");
    QWidget window;
    int device = 0;
    const WindowChoices read = readWindowSettings(window, device);
    EXPECT_EQ(window.size(), QSize(700, 500));
    EXPECT_EQ(window.pos(), QPoint(10, 20));
    EXPECT_EQ(device, 1);
    EXPECT_FALSE(read.autoSave);
    EXPECT_EQ(read.adbPath, "/sdk/platform-tools/adb");
    EXPECT_EQ(loadLastUsedDirectory(), "/home/u/kernels/");

    // Structs are loaded before variables because the buffer's data type P is looked up among
    // them; in the other order the buffer would be refused.
    EXPECT_EQ(loadStructsStateFile(structs), "");
    ASSERT_EQ(structs.size(), 1);
    EXPECT_EQ(structs[0]->getDefinitionAsString(), "P#float;x$uint2;id");
    EXPECT_EQ(loadVariablesStateFile(lists, structs), "");
    ASSERT_EQ(buffers.size(), 1);
    const auto* data = dynamic_cast<VornakStructBufferVariable*>(buffers[0]->getVariable());
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->AllZeroes());
    // The stored text "1" has to be turned into a number before it can name a mode.
    EXPECT_EQ(data->IOMode(), ARG_OUTPUT);
    ASSERT_EQ(samplers.size(), 1);
    EXPECT_TRUE(
        dynamic_cast<VornakSamplerVariable*>(samplers[0]->getVariable())->NormalizedCoordinates());
    // Keys an older writer left out read as 0.
    ASSERT_EQ(images.size(), 1);
    const auto* bare = dynamic_cast<VornakImageVariable*>(images[0]->getVariable());
    EXPECT_EQ(bare->Width(), 0u);
    EXPECT_EQ(bare->IOMode(), ARG_INPUT);
}

// Every bad entry is tried and named, images first, then samplers, then buffers; the good ones
// load, and a forged array size does not make the loader walk entries the file does not hold.
TEST_F(SettingsStateTest, BadVariableEntriesAreRefusedAndNamedTogether) {
    // Each bad entry fails for a reason of its own. The size 4000000000 still fits an unsigned
    // 32-bit number, so it passes as a number and fails on the device's limit, while -1 and "lots"
    // fail as numbers. The image count of 2000000000 stands against three entries.
    WriteStore("[Variables]\n"
               "Images\\1\\Name=wide\n"
               "Images\\1\\width=-5\n"
               "Images\\1\\height=4\n"
               "Images\\1\\IO%20Mode=0\n"
               "Images\\2\\Name=fine\n"
               "Images\\2\\width=2\n"
               "Images\\2\\height=2\n"
               "Images\\2\\IO%20Mode=0\n"
               "Images\\3\\Name=mode\n"
               "Images\\3\\width=2\n"
               "Images\\3\\height=2\n"
               "Images\\3\\IO%20Mode=7\n"
               "Images\\size=2000000000\n"
               "Buffers\\1\\Name=nostruct\n"
               "Buffers\\1\\Data%20type=Missing\n"
               "Buffers\\1\\Buffer%20size=4\n"
               "Buffers\\1\\IO%20Mode=0\n"
               "Buffers\\2\\Name=huge\n"
               "Buffers\\2\\Data%20type=int\n"
               "Buffers\\2\\Buffer%20size=4000000000\n"
               "Buffers\\2\\IO%20Mode=0\n"
               "Buffers\\3\\Name=negative\n"
               "Buffers\\3\\Data%20type=int\n"
               "Buffers\\3\\Buffer%20size=-1\n"
               "Buffers\\3\\IO%20Mode=0\n"
               "Buffers\\4\\Name=ok\n"
               "Buffers\\4\\Data%20type=uchar16\n"
               "Buffers\\4\\Buffer%20size=8\n"
               "Buffers\\4\\Access%20qualifier=READ_WRITE\n"
               "Buffers\\4\\Memory%20space=__global\n"
               "Buffers\\4\\Memory%20flags=CL_MEM_READ_WRITE\n"
               "Buffers\\4\\IO%20Mode=0\n"
               "Buffers\\5\\Name=words\n"
               "Buffers\\5\\Data%20type=int\n"
               "Buffers\\5\\Buffer%20size=lots\n"
               "Buffers\\5\\IO%20Mode=0\n"
               "Buffers\\size=5\n");
    const QStringList warning = loadVariablesStateFile(lists, structs).split('\n');
    // Eight lines are one with the names, six with a reason each and the closing note. The checks
    // below go by line index, so the test stops here if the count is off.
    ASSERT_EQ(warning.size(), 8) << warning.join('\n').toStdString();
    // The loader adds each name before it tries the entry and takes it off again on success: after
    // "wide, fine, " the six characters of "fine, " are cut, and mode follows wide directly.
    EXPECT_EQ(
        warning[0],
        "Failed to load the following variables: wide, mode, nostruct, huge, negative, words");
    EXPECT_EQ(warning[1], "wide - Invalid width '-5'");
    EXPECT_EQ(warning[2], "mode - Invalid IO Mode '7'");
    EXPECT_EQ(warning[3], "nostruct - Could not find 'Missing' struct definition");
    // Only the fixed parts of the text are compared, since the device's name and its limit differ
    // between machines.
    EXPECT_TRUE(warning[4].startsWith("huge - ") &&
                warning[4].contains("Maximum allowed buffer size on '"))
        << warning[4].toStdString();
    EXPECT_EQ(warning[5], "negative - Invalid Buffer size '-1'");
    EXPECT_EQ(warning[6], "words - Invalid Buffer size 'lots'");
    EXPECT_EQ(warning[7], "These entries are kept in the settings file as they are.");
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0]->getVariable()->Name(), "fine");
    // The good buffer is entry 4, after three bad ones and before a fifth, so this also shows that
    // a failure does not end the loop over the array.
    ASSERT_EQ(buffers.size(), 1);
    EXPECT_EQ(buffers[0]->getVariable()->Name(), "ok");
}

TEST_F(SettingsStateTest, BadStructEntriesAreRefusedWithTheirLines) {
    // "Bare#" has no part after the name, and "Half#int;" has a field with a type but no field
    // name. Uses loads because Good was loaded before it. Chain is well formed but fails because
    // Orphan, which it contains, was refused.
    WriteStore("[Structs]\n"
               "User%20Structs\\1\\StructInfo=\"Good#int;i\"\n"
               "User%20Structs\\2\\StructInfo=\"Orphan#Ghost;g$int;i\"\n"
               "User%20Structs\\3\\StructInfo=\"Bare#\"\n"
               "User%20Structs\\4\\StructInfo=\"Half#int;\"\n"
               "User%20Structs\\5\\StructInfo=\"Uses#Good;g\"\n"
               "User%20Structs\\6\\StructInfo=\"Chain#Orphan;o\"\n"
               "User%20Structs\\size=6\n"
               "[Variables]\n"
               "Buffers\\1\\Name=chained\n"
               "Buffers\\1\\Data%20type=Chain\n"
               "Buffers\\1\\Buffer%20size=1\n"
               "Buffers\\1\\IO%20Mode=0\n"
               "Buffers\\size=1\n");
    // Each refused struct adds one line that ends in a line break. The last break is cut before
    // the note is joined on, so no empty line appears between them.
    EXPECT_EQ(loadStructsStateFile(structs),
              "Failed to load the following structs:\n"
              "Orphan - Could not find 'Ghost' sub struct definition\n"
              "Bare - Invalid struct definition 'Bare#'\n"
              "Half - Invalid struct definition 'Half#int;'\n"
              "Chain - Could not find 'Orphan' sub struct definition\n"
              "These entries are kept in the settings file as they are.");
    ASSERT_EQ(structs.size(), 2);
    // Compares pointers: Uses has to refer to the very definition that was loaded for Good.
    EXPECT_EQ(structs[1]->getSubStructDefinition(0), structs[0]);
    // A struct buffer whose struct failed is named in the variables warning in turn.
    EXPECT_EQ(loadVariablesStateFile(lists, structs),
              "Failed to load the following variables: chained\n"
              "chained - Could not find 'Chain' struct definition\n"
              "These entries are kept in the settings file as they are.");
}

// Entries this run cannot load (a count above the largest buffer, a struct that is not defined, a
// struct whose sub-struct is not, a bad image) are named with their reasons and stay in the store
// as the file held them, in their places, whatever the run writes; the next load fails on them the
// same way. A variable (or struct) the run makes under the name of one takes its place.
TEST_F(SettingsStateTest, EntriesThatCannotBeLoadedAreKeptWithTheirReasons) {
    // The count 4294967295 is the largest unsigned 32-bit number, so hugeCount is read as a number
    // and fails only on the buffer limit. The bad entries stand among good ones, which lets the
    // later checks see whether places are kept.
    WriteStore("[Structs]\n"
               "User%20Structs\\1\\StructInfo=\"Orphan#Ghost;g$int;i\"\n"
               "User%20Structs\\2\\StructInfo=\"Pair#int;a$int;b\"\n"
               "User%20Structs\\size=2\n"
               "[Variables]\n"
               "Buffers\\1\\Name=keepA\n"
               "Buffers\\1\\Access%20qualifier=NONE\n"
               "Buffers\\1\\Data%20type=int\n"
               "Buffers\\1\\Buffer%20size=16\n"
               "Buffers\\1\\Memory%20space=__global\n"
               "Buffers\\1\\IO%20Mode=0\n"
               "Buffers\\2\\Name=hugeCount\n"
               "Buffers\\2\\Data%20type=int\n"
               "Buffers\\2\\Buffer%20size=4294967295\n"
               "Buffers\\2\\Memory%20space=__global\n"
               "Buffers\\2\\Memory%20flags=CL_MEM_READ_WRITE\n"
               "Buffers\\2\\Value=/data/in.csv\n"
               "Buffers\\2\\IO%20Mode=2\n"
               "Buffers\\3\\Name=usesMissingStruct\n"
               "Buffers\\3\\Data%20type=Ghost\n"
               "Buffers\\3\\Buffer%20size=4\n"
               "Buffers\\3\\IO%20Mode=0\n"
               "Buffers\\size=3\n"
               "Images\\1\\Name=pic\n"
               "Images\\1\\width=8\n"
               "Images\\1\\height=8\n"
               "Images\\1\\IO%20Mode=9\n"
               "Images\\size=1\n");
    // The record receives only what was loaded, here Pair. Orphan stays out of it, and that
    // protects it: a save removes only names which the record has and the current list lacks.
    EXPECT_EQ(loadStructsStateFile(structs, &written),
              "Failed to load the following structs:\n"
              "Orphan - Could not find 'Ghost' sub struct definition\n"
              "These entries are kept in the settings file as they are.");
    const QStringList warning = loadVariablesStateFile(lists, structs, &written).split('\n');
    ASSERT_EQ(warning.size(), 5) << warning.join('\n').toStdString();
    // The picture comes first although the file lists the buffers before it: the loader goes by
    // kind and leaves the buffers to the end.
    EXPECT_EQ(warning[0],
              "Failed to load the following variables: pic, hugeCount, usesMissingStruct");
    EXPECT_EQ(warning[1], "pic - Invalid IO Mode '9'");
    // The largest buffer is the machine's: its name and the count are the runtime's text.
    EXPECT_TRUE(warning[2].startsWith("hugeCount - ") &&
                warning[2].contains("Maximum allowed buffer size on '") &&
                warning[2].endsWith(" device is 262144"))
        << warning[2].toStdString();
    EXPECT_EQ(warning[3], "usesMissingStruct - Could not find 'Ghost' struct definition");
    EXPECT_EQ(warning[4], "These entries are kept in the settings file as they are.");
    ASSERT_EQ(buffers.size(), 1);
    ASSERT_EQ(structs.size(), 1);

    // Written back, whatever the run changed: a struct buffer added, keepA still there.
    buffers.append(new CachedVariable(
        new VornakStructBufferVariable("pairs", "__global", "NONE", 2, "", structs[0], false, false,
                                       ARG_INPUT, "CL_MEM_READ_WRITE", false)));
    // Pair equals its recorded form and Orphan is in neither the record nor the list, so the merge
    // changes neither of them. No stored struct is named Ghost, so Orphan waits for nothing in the
    // ordering and stays first.
    ASSERT_TRUE(saveStructsStateFile(structs, written));
    ASSERT_TRUE(saveVariablesStateFile(lists, written));
    {
        QSettings settings;
        settings.beginGroup("Variables");
        // Four entries are the three stored ones and pairs. keepA matches its record and is
        // skipped, and pairs has no namesake in the store, so it goes at the end as entry 4.
        EXPECT_EQ(settings.value("Buffers/size").toInt(), 4);
        EXPECT_EQ(settings.value("Buffers/1/Name").toString(), "keepA");
        EXPECT_EQ(settings.value("Buffers/4/Name").toString(), "pairs");
        const QStringList huge = {"Name=hugeCount",
                                  "Data type=int",
                                  "Buffer size=4294967295",
                                  "Memory space=__global",
                                  "Memory flags=CL_MEM_READ_WRITE",
                                  "Value=/data/in.csv",
                                  "IO Mode=2"};
        for (const QString& pair : huge) {
            const QString key = pair.section('=', 0, 0);
            // Everything after the first "=" is the value, and it is compared as text, so a kept
            // number written back in another form would be noticed.
            EXPECT_EQ(settings.value("Buffers/2/" + key).toString(), pair.section('=', 1))
                << key.toStdString();
        }
        // Nothing the file did not hold is added to a kept entry.
        settings.beginGroup("Buffers/2");
        // The entry has no access qualifier, for example. Filling such gaps with defaults would
        // raise the count above seven.
        EXPECT_EQ(settings.allKeys().size(), huge.size());
        settings.endGroup();
        EXPECT_EQ(settings.value("Buffers/3/Name").toString(), "usesMissingStruct");
        EXPECT_EQ(settings.value("Buffers/3/Data type").toString(), "Ghost");
        EXPECT_EQ(settings.value("Images/size").toInt(), 1);
        EXPECT_EQ(settings.value("Images/1/IO Mode").toString(), "9");
        settings.endGroup();
        EXPECT_EQ(settings.value("Structs/User Structs/size").toInt(), 2);
        EXPECT_EQ(settings.value("Structs/User Structs/1/StructInfo").toString(),
                  "Orphan#Ghost;g$int;i");
        EXPECT_EQ(settings.value("Structs/User Structs/2/StructInfo").toString(),
                  "Pair#int;a$int;b");
    }

    // The next run finds them and fails on them as this one did.
    ListsByKind nextLists;
    QList<CachedVariable*>& nextBuffers = nextLists[kBufferKind];
    QList<VornakStructDefinition*> nextStructs;
    StoredEntries nextLoaded;
    EXPECT_NE(loadStructsStateFile(nextStructs, &nextLoaded), "");
    EXPECT_TRUE(loadVariablesStateFile(nextLists, nextStructs, &nextLoaded)
                    .startsWith("Failed to load the following variables: pic, hugeCount, "
                                "usesMissingStruct\n"));
    // The two that load are keepA and pairs, which the save above added.
    EXPECT_EQ(nextBuffers.size(), 2);
    // The record counts what was loaded and not what is stored: two buffers of four, no image
    // because pic failed again, and one struct of two.
    EXPECT_EQ(nextLoaded.variables[kBufferKind].size(), 2);
    EXPECT_EQ(nextLoaded.variables[kImageKind].size(), 0);
    EXPECT_EQ(nextLoaded.structs.size(), 1);
    // These lists are local, so they are freed here, and the buffers first: pairs was built on the
    // struct Pair.
    qDeleteAll(nextBuffers);
    while (!nextStructs.isEmpty()) {
        nextStructs.takeLast()->Release(true);
    }

    // A buffer named hugeCount made in the run takes the place of the kept entry; so does a
    // struct named Orphan.
    buffers.append(new CachedVariable(
        new VornakBufferVariable("hugeCount", "__global", "NONE", VORNAK_INT, 1, "int", 4, "",
                                 false, false, ARG_INPUT, "CL_MEM_READ_WRITE", false)));
    AddStruct("Orphan", {{"float", "f"}});
    // Orphan is in the list but not in the record, so it counts as new. The merge finds the kept
    // entry of that name and overwrites it where it stands, as entry 1, instead of appending a
    // second Orphan.
    ASSERT_TRUE(saveStructsStateFile(structs, written));
    ASSERT_TRUE(saveVariablesStateFile(lists, written));
    QSettings settings;
    // Still four: hugeCount replaced its namesake at entry 2, so keepA, usesMissingStruct and
    // pairs keep their places.
    EXPECT_EQ(settings.value("Variables/Buffers/size").toInt(), 4);
    EXPECT_EQ(settings.value("Variables/Buffers/2/Name").toString(), "hugeCount");
    EXPECT_EQ(settings.value("Variables/Buffers/2/Buffer size").toUInt(), 4u);
    EXPECT_EQ(settings.value("Variables/Buffers/3/Name").toString(), "usesMissingStruct");
    EXPECT_EQ(settings.value("Structs/User Structs/size").toInt(), 2);
    EXPECT_EQ(settings.value("Structs/User Structs/1/StructInfo").toString(), "Orphan#float;f");
}

// Two windows of one user on one store, each with the lists it read at its start: what each adds,
// changes or deletes reaches the store without taking away what the other wrote, and a struct one
// window changes to contain a struct it adds after it still comes after that struct.
TEST_F(SettingsStateTest, TwoWindowsOnOneStoreKeepEachOthersChanges) {
    WriteStore("[Structs]\n"
               "User%20Structs\\1\\StructInfo=\"Base#int;x\"\n"
               "User%20Structs\\size=1\n"
               "[Variables]\n"
               "Samplers\\1\\Name=shared\n"
               "Samplers\\1\\Normalized%20coordinates=0\n"
               "Samplers\\1\\Addressing%20mode=CLK_ADDRESS_NONE\n"
               "Samplers\\1\\Filtering%20mode=CLK_FILTER_NEAREST\n"
               "Samplers\\size=1\n");
    // Stands for one running window: its own variables, structs and record of what it last read or
    // wrote. The references point into lists of the same object; a copy's references would still
    // point at the original's lists, so the helpers take a Window by reference or pointer.
    struct Window {
        ListsByKind lists;
        QList<CachedVariable*>& buffers = lists[kBufferKind];
        QList<CachedVariable*>& samplers = lists[kSamplerKind];
        QList<VornakStructDefinition*> structs;
        StoredEntries written;
    } a, b;
    // Both windows read before either writes, so both records hold Base and shared and no buffers.
    // What one adds later is unknown to the other's record.
    for (Window* w : {&a, &b}) {
        ASSERT_EQ(loadStructsStateFile(w->structs, &w->written), "");
        ASSERT_EQ(loadVariablesStateFile(w->lists, w->structs, &w->written), "");
    }
    const auto buffer = [](const std::string& name, unsigned count) {
        return new CachedVariable(new VornakBufferVariable(name, "__global", "NONE", VORNAK_INT, 1,
                                                           "int", count, "", false, true, ARG_INPUT,
                                                           "CL_MEM_READ_WRITE", false));
    };
    // A failed assertion here returns from the lambda only, and the test goes on to its next
    // check.
    const auto save = [](Window& w) {
        ASSERT_TRUE(saveStructsStateFile(w.structs, w.written));
        ASSERT_TRUE(saveVariablesStateFile(w.lists, w.written));
    };
    // Reads one key from each entry of an array, in stored order and straight from the store, so
    // the checks do not depend on the loader under test.
    const auto stored = [](const QString& array, const char* key) {
        QSettings settings;
        QStringList values;
        const int size = settings.beginReadArray(array);
        for (int i = 0; i < size; ++i) {
            settings.setArrayIndex(i);
            values << settings.value(key).toString();
        }
        settings.endArray();
        return values;
    };
    a.buffers.append(buffer("vA", 4));
    save(a);
    b.buffers.append(buffer("vB", 8));
    // AddStruct works on the fixture's list, so the window's list is swapped in for the call and
    // swapped back before save, which reads b.structs.
    std::swap(structs, b.structs);
    AddStruct("SB", {{"Base", "base"}});
    std::swap(structs, b.structs);
    // vA is in the store but neither in B's record nor in its list, so B's save does not take it
    // for deleted. It stays first, and vB is appended after it.
    save(b);
    EXPECT_EQ(stored("Variables/Buffers", "Name"), QStringList({"vA", "vB"}));
    EXPECT_EQ(stored("Structs/User Structs", "StructInfo"),
              QStringList({"Base#int;x", "SB#Base;base"}));

    // B changes the shared sampler and A deletes its buffer: A's next write keeps B's change.
    delete b.samplers.takeFirst();
    // The new sampler keeps the name shared but has other settings. It therefore differs from B's
    // record and overwrites the stored entry in place.
    b.samplers.append(new CachedVariable(
        new VornakSamplerVariable("shared", true, "CLK_ADDRESS_CLAMP", "CLK_FILTER_LINEAR")));
    save(b);
    delete a.buffers.takeFirst();
    // vA is in A's record and no longer in its list, so it is removed. A's own sampler is outdated
    // but equal to A's record, so the merge skips it and B's CLK_ADDRESS_CLAMP stays; vB is
    // unknown to A and stays too.
    save(a);
    EXPECT_EQ(stored("Variables/Buffers", "Name"), QStringList({"vB"}));
    EXPECT_EQ(stored("Variables/Samplers", "Addressing mode"), QStringList({"CLK_ADDRESS_CLAMP"}));

    // A makes Base contain a struct it adds after it.
    std::swap(structs, a.structs);
    VornakStructDefinition* leaf = AddStruct("Leaf", {{"char", "c"}});
    // The type details are owned here, since Update is given plain pointers. They live until the
    // end of the test, well past that call.
    std::unique_ptr<DataTypesDetailsStruct> intType(StructCreator::getTypeDetailsByString("int"));
    std::unique_ptr<DataTypesDetailsStruct> leafType(StructCreator::getTypeDetailsByString("Leaf"));
    // Changes Base in place, so A's list keeps it before Leaf, the struct it now contains. That is
    // the order the loader could not read and the save has to turn round.
    structs[0]->Update("Base", {"x", "leaf"}, {intType.get(), leafType.get()}, {leaf});
    std::swap(structs, a.structs);
    save(a);
    // The merge gives Base, SB, Leaf: Base is replaced in place, SB is B's, and Leaf is appended.
    // Base then waits for Leaf and SB waits for Base, so Leaf is taken first, followed by Base and
    // SB.
    EXPECT_EQ(stored("Structs/User Structs", "StructInfo"),
              QStringList({"Leaf#char;c", "Base#int;x$Leaf;leaf", "SB#Base;base"}));

    // A third start reads what both wrote.
    EXPECT_EQ(loadStructsStateFile(structs), "");
    EXPECT_EQ(loadVariablesStateFile(lists, structs), "");
    EXPECT_EQ(structs.size(), 3);
    // Only vB is left: vA was deleted by A, and that deletion did not touch what B wrote.
    ASSERT_EQ(buffers.size(), 1);
    EXPECT_EQ(buffers[0]->getVariable()->Name(), "vB");
    for (Window* w : {&a, &b}) {
        // TearDown knows only the fixture's own lists, so both windows are freed here, variables
        // before the structs that struct buffers refer to.
        for (QList<CachedVariable*>& list : w->lists) {
            qDeleteAll(list);
        }
        while (!w->structs.isEmpty()) {
            w->structs.takeLast()->Release(true);
        }
    }
}

// A place or size stored under another screen layout, or edited by hand, is brought wholly onto
// the screen; one that is on it already stays as it was.
TEST_F(SettingsStateTest, TheStoredPlaceIsKeptOnTheScreen) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // The cases place windows of 300 by 200 at fixed points, so a smaller screen would make their
    // expected rectangles impossible.
    ASSERT_GE(room.width(), 400);
    ASSERT_GE(room.height(), 400);
    // QRect::right() is the last column inside, not the one after it. On a screen 800 wide from 0
    // it is 799: the stored x is 749, a window 300 wide would end at 1048, and the expected x is
    // 799 + 1 - 300 = 500.
    const QByteArray right = QByteArray::number(room.right() - 50);
    // The same for the height: on a screen 600 high from 0, bottom() is 599, the stored y is 549
    // and the expected y for a height of 200 is 400.
    const QByteArray bottom = QByteArray::number(room.bottom() - 50);
    const struct {
        const char* what;
        QByteArray geometry;
        QRect expected; // empty: anywhere wholly on the screen
    } cases[] = {
        {"far away", "size=@Size(300 200)\npos=@Point(-99999 99999)\n", QRect()},
        {"over the right edge", "size=@Size(300 200)\npos=@Point(" + right + " 20)\n",
         QRect(room.right() + 1 - 300, 20, 300, 200)},
        {"below the bottom", "size=@Size(300 200)\npos=@Point(30 " + bottom + ")\n",
         QRect(30, room.bottom() + 1 - 200, 300, 200)},
        {"larger than the screen", "size=@Size(99999 99999)\npos=@Point(10 10)\n", room},
        {"on the screen", "size=@Size(300 200)\npos=@Point(30 40)\n", QRect(30, 40, 300, 200)},
    };
    for (const auto& c : cases) {
        // Replaces the whole store each time, so no size or position of the case before is left.
        // The cases follow each other quickly, which is why WriteStore moves the file's time
        // forward.
        WriteStore("[RYXMainWindow]\n" + c.geometry);
        QWidget window;
        int device = 0;
        readWindowSettings(window, device);
        const QRect placed(window.pos(), window.size());
        EXPECT_TRUE(room.contains(placed)) << c.what;
        // Being on the screen is checked for each case. An exact rectangle is compared only where
        // one is given; the default QRect of the first case is empty and skips this.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(placed, c.expected) << c.what;
        }
    }
}

} // namespace
} // namespace Zavik::OpenCL::Tools
