/*
 * Tests how the processor saves and restores its state: the JUCE binary XML framing, the root tag
 * with its beatKey and beatCents attributes, one child per parameter, and a round trip into a
 * fresh processor. Each test builds a block, either from a save or from hand-written XML, and
 * loads it through setStateInformation. It then checks the parameter values and the processor's
 * beat atomics, sometimes after one processed block. The cases cover key and cents range checks,
 * the processor's own number reading, clamping, and states lacking parameters. They also cover
 * blocks that must be ignored, and root attributes the loader does not read being passed through.
 */
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Returns a fresh block so that each call holds exactly one save, with nothing appended to earlier
// data.
juce::MemoryBlock saved(TolmarProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// The size is cast to int because setStateInformation takes an int; the blocks built here are
// small.
void load(TolmarProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// XML that fails to parse yields an empty block, which the processor must ignore. copyXmlToBinary
// writes the same framing that getStateInformation produces.
juce::MemoryBlock blockFromXml(const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML(xmlText);
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

// The order matters: indices 0 to 3 are the older parameters and 4 to 8 the five newer ones, and
// the tests index by position.
const char* const parameterIds[] = {"effect", "root",   "bypass",     "language",
                                    "tuningSource", "wobble", "vocalStyle", "mastering", "live"};

} // namespace

TEST(State, HasTheFrameworkLayoutWithTheBeatKeyOnTheRoot)
{
    PreparedProcessor host;
    const auto block = saved(*host.processor);
    // Nine bytes is the smallest possible frame: four magic bytes and four length bytes, plus at
    // least one byte of XML text.
    ASSERT_GE(block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    EXPECT_EQ(bytes[0], 'V');
    EXPECT_EQ(bytes[1], 'C');
    EXPECT_EQ(bytes[2], '2');
    EXPECT_EQ(bytes[3], '!');
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "TolmarVoz");
    // The fallback 99 tells a missing attribute apart from the stored values. A fresh processor
    // has no key (-1) and zero cents.
    EXPECT_EQ(xml->getIntAttribute("beatKey", 99), -1);
    EXPECT_EQ(xml->getIntAttribute("beatCents", 99), 0);
    EXPECT_EQ(xml->getNumChildElements(), 9);
}

TEST(State, RoundTripsAllParametersAndTheFoundKey)
{
    PreparedProcessor source;
    // Each value goes to the parameter at the same index, for example effect 2, root 9 and
    // language 27.
    const float values[] = {2, 9, 1, 27, 0, 1, 3, 1, 1};
    for (int i = 0; i < 9; ++i)
        source.set(parameterIds[i], values[i]);
    // A root carrying only beatKey plants a found key. The four older parameters are absent, so
    // they keep their values.
    load(*source.processor, blockFromXml("<TolmarVoz beatKey=\"21\"/>"));
    // That partial state also reset the five newer parameters to 0; set them again.
    for (int i = 4; i < 9; ++i)
        source.set(parameterIds[i], values[i]);
    const auto block = saved(*source.processor);

    PreparedProcessor target;
    load(*target.processor, block);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(target.raw(parameterIds[i]), values[i]) << parameterIds[i];
    EXPECT_EQ(target.processor->beatKey.load(), 21);

    juce::AudioBuffer<float> buffer(target.totalChannels(), 128);
    buffer.clear();
    // One silent block applies the loaded key: afterwards it is still 21, beatStage reads 3 and
    // beatProgress reads 0.
    target.run(buffer);
    EXPECT_EQ(target.processor->beatKey.load(), 21);
    EXPECT_EQ(target.processor->beatStage.load(), 3);
    EXPECT_EQ(target.processor->beatProgress.load(), 0.0f);
}

TEST(State, ValidatesTheSavedKey)
{
    struct Case {
        const char* attribute; // nullptr: absent
        int expected;
    };
    // Only keys 0 to 23 are kept; anything else gives -1. The text is read like an int attribute:
    // leading spaces are skipped, leading digits are taken ("7x" gives 7), and no digits give 0,
    // which is a valid key. Out-of-int values give -1, including 4294967299, which is 2^32 + 3 and
    // would wrap to the valid 3 if cut to 32 bits.
    const Case cases[] = {{"-1", -1},  {nullptr, -1},       {"24", -1},          {"-5", -1},
                          {"0", 0},    {"23", 23},          {"abc", 0},          {"7x", 7},
                          {" 12", 12}, {"99999999999", -1}, {"-2147483648", -1}, {"4294967299", -1}};
    for (const auto& c : cases) {
        PreparedProcessor host;
        // Storing 5 first shows that the load overwrites the key rather than keeping the previous
        // one.
        host.processor->beatKey.store(5);
        juce::String xml = "<TolmarVoz";
        if (c.attribute != nullptr)
            xml << " beatKey=\"" << c.attribute << "\"";
        xml << "><PARAM id=\"effect\" value=\"2\"/></TolmarVoz>";
        load(*host.processor, blockFromXml(xml));
        EXPECT_EQ(host.processor->beatKey.load(), c.expected) << (c.attribute ? c.attribute : "absent");
        // Saving before any block stores the pending request.
        const auto again = juce::AudioProcessor::getXmlFromBinary(saved(*host.processor).getData(),
                                                                  static_cast<int>(saved(*host.processor).getSize()));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->getIntAttribute("beatKey"), c.expected);
    }
}

TEST(State, OlderStatesLoadTheNewerParametersAtZeroAndKeepWhatIsMissing)
{
    PreparedProcessor host;
    host.set("language", 12.0f);
    host.set("tuningSource", 1.0f);
    host.set("wobble", 1.0f);
    host.set("live", 1.0f);
    // The state lacks language and the four other newer parameters, and it carries an UNKNOWN
    // child that must be skipped.
    load(*host.processor, blockFromXml("<TolmarVoz beatKey=\"3\"><PARAM id=\"effect\" value=\"1\"/>"
                                       "<PARAM id=\"root\" value=\"4\"/><UNKNOWN x=\"1\"/></TolmarVoz>"));
    EXPECT_EQ(host.raw("effect"), 1.0f);
    EXPECT_EQ(host.raw("root"), 4.0f);
    EXPECT_EQ(host.raw("tuningSource"), 0.0f); // not the default 1
    EXPECT_EQ(host.raw("wobble"), 0.0f);
    EXPECT_EQ(host.raw("vocalStyle"), 0.0f);
    EXPECT_EQ(host.raw("mastering"), 0.0f);
    EXPECT_EQ(host.raw("live"), 0.0f);
    EXPECT_EQ(host.raw("language"), 12.0f); // absent: keeps its value
}

TEST(State, AParameterNamedWithoutAValueTakesItsDefault)
{
    PreparedProcessor host;
    host.set("tuningSource", 0.0f);
    host.set("root", 7.0f);
    host.set("effect", 1.0f); // neither the default nor what a NaN would turn into
    load(*host.processor, blockFromXml("<TolmarVoz><PARAM id=\"tuningSource\"/><PARAM id=\"root\"/>"
                                       "<PARAM id=\"effect\" value=\"nan\"/></TolmarVoz>"));
    EXPECT_EQ(host.raw("tuningSource"), 1.0f); // its default, "Beat sidechain"
    EXPECT_EQ(host.raw("root"), 0.0f);
    EXPECT_EQ(host.raw("effect"), 1.0f); // not a number: keeps its value
}

TEST(State, ReadsNumbersItselfAndKeepsTheValueForTextThatIsNoUsableNumber)
{
    struct Case {
        const char* text;
        float expected; // for "root", which is 7 before loading
    };
    // Each text is tried on root, which starts at 7, so 7 marks a rejected text. The reader
    // accepts a sign, leading spaces and an exponent, and stops at the first character that does
    // not fit. "1e400" overflows a double and is rejected, and so are text with no digits, an
    // exponent beyond int and overlong text.
    const Case cases[] = {
        {"5.0", 5.0f},
        {"4e0", 4.0f},
        {"+3", 3.0f},
        {"  9", 9.0f},
        {"6abc", 6.0f},  // the number in front, as the framework reads it
        {"2E+0x", 2.0f}, // an exponent with what follows ignored
        {"1e1", 10.0f},
        {"-0", 0.0f},
        {"1e400", 7.0f}, // beyond a double
        {"abc", 7.0f},   // no number at all
        {".", 7.0f},
        {"066666666666E6666666666666?6666666.0", 7.0f}, // an exponent beyond any int
        {"00000000000000000000000000000000000000000000000000000000000000000000000005", 7.0f}, // longer than any save
    };
    for (const auto& c : cases) {
        PreparedProcessor host;
        host.set("root", 7.0f);
        load(*host.processor,
             blockFromXml(juce::String("<TolmarVoz><PARAM id=\"root\" value=\"") + c.text + "\"/></TolmarVoz>"));
        EXPECT_EQ(host.raw("root"), c.expected) << c.text;
    }
}

TEST(State, ClampsOutOfRangeValuesAndAcceptsTheRootTagInAnyCase)
{
    PreparedProcessor host;
    load(*host.processor, blockFromXml("<tolmarvoz beatKey=\"2\"><PARAM id=\"effect\" value=\"40\"/>"
                                       "<PARAM id=\"root\" value=\"-3\"/><PARAM id=\"language\" value=\"900\"/>"
                                       "</tolmarvoz>"));
    EXPECT_EQ(host.raw("effect"), 2.0f);
    EXPECT_EQ(host.raw("root"), 0.0f);
    EXPECT_EQ(host.raw("language"), 175.0f);
    EXPECT_EQ(host.processor->beatKey.load(), 2);
}

TEST(State, IgnoresBlocksThatAreNotOurs)
{
    PreparedProcessor host;
    host.set("effect", 1.0f);
    host.set("language", 5.0f);
    const auto before = saved(*host.processor);

    // The fixed seed makes the noise block the same on every run.
    std::mt19937 random(42);
    std::vector<juce::MemoryBlock> blocks;
    blocks.emplace_back();                                            // empty
    blocks.push_back(blockFromXml("<OtherPlugin beatKey=\"4\"/>"));   // another plug-in's state
    juce::MemoryBlock noise(300);
    for (std::size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char>(random());
    blocks.push_back(noise);
    // Half of a real save: the header announces more text than the block holds.
    juce::MemoryBlock truncated(before.getData(), before.getSize() / 2); // cut inside the XML
    blocks.push_back(truncated);
    // Exactly the eight header bytes, with no XML text after them.
    juce::MemoryBlock headerOnly(before.getData(), 8);
    blocks.push_back(headerOnly);

    for (const auto& block : blocks) {
        host.processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        // Every rejected block leaves the next save byte for byte as before and the key at -1.
        EXPECT_EQ(saved(*host.processor), before);
        EXPECT_EQ(host.processor->beatKey.load(), -1);
    }
    // Null data with a nonzero size must be rejected as well.
    host.processor->setStateInformation(nullptr, 100);
    EXPECT_EQ(saved(*host.processor), before);
}

// After reanalyzeBeat the save writes -1 even though the key 9 was in use.
TEST(State, SavingWhileAReanalysisIsPendingStoresNoKey)
{
    PreparedProcessor host;
    load(*host.processor, blockFromXml("<TolmarVoz beatKey=\"9\"/>"));
    juce::AudioBuffer<float> buffer(host.totalChannels(), 64);
    buffer.clear();
    host.run(buffer);
    EXPECT_EQ(host.processor->beatKey.load(), 9);
    host.processor->reanalyzeBeat();
    const auto block = saved(*host.processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getIntAttribute("beatKey"), -1);
}

namespace {

std::unique_ptr<juce::XmlElement> savedXml(TolmarProcessor& processor)
{
    const auto block = saved(processor);
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

// One silent 64-sample block is enough for a loaded state to take effect in the processing path.
void runOneBlock(PreparedProcessor& host)
{
    juce::AudioBuffer<float> buffer(host.totalChannels(), 64);
    buffer.clear();
    host.run(buffer);
}

} // namespace

TEST(State, TheKeysTuningIsSavedBesideItAndRestored)
{
    PreparedProcessor source;
    load(*source.processor, blockFromXml("<TolmarVoz beatKey=\"21\" beatCents=\"-23\"/>"));
    // The cents are applied at load time, before any block is processed.
    EXPECT_EQ(source.processor->beatCents.load(), -23);
    runOneBlock(source);
    EXPECT_EQ(source.processor->beatCents.load(), -23);
    const auto xml = savedXml(*source.processor);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getIntAttribute("beatKey"), 21);
    EXPECT_EQ(xml->getIntAttribute("beatCents", 99), -23);

    PreparedProcessor target;
    load(*target.processor, saved(*source.processor));
    runOneBlock(target);
    EXPECT_EQ(target.processor->beatKey.load(), 21);
    EXPECT_EQ(target.processor->beatCents.load(), -23);

    // Analysing again forgets the tuning with the key, at once and in a save.
    target.processor->reanalyzeBeat();
    // reanalyzeBeat clears the cents at once, not only on the next block.
    EXPECT_EQ(target.processor->beatCents.load(), 0);
    const auto pending = savedXml(*target.processor);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->getIntAttribute("beatCents", 99), 0);
    runOneBlock(target);
    EXPECT_EQ(target.processor->beatCents.load(), 0);
}

TEST(State, ValidatesTheSavedTuningAndOlderStatesLoadItAt440Hz)
{
    struct Case {
        const char* key;
        const char* cents; // nullptr: absent, as in states saved before the key kept its tuning
        int expected;
    };
    // Cents from -100 to 100 inclusive are kept, and anything else gives 0. An invalid key (-1 or
    // 24) also forces 0 cents, and an absent attribute loads as 0.
    const Case cases[] = {{"9", nullptr, 0}, {"9", "17", 17},  {"9", "-100", -100},    {"9", "100", 100},
                          {"9", "101", 0},   {"9", "-101", 0}, {"9", "abc", 0},        {"9", " 12", 12},
                          {"-1", "20", 0},   {"24", "20", 0},  {"9", "99999999999", 0}};
    for (const auto& c : cases) {
        PreparedProcessor host;
        // Storing 33 first shows that every case overwrites the cents, including the zero results.
        host.processor->beatCents.store(33);
        juce::String xml = juce::String("<TolmarVoz beatKey=\"") + c.key + "\"";
        if (c.cents != nullptr)
            xml << " beatCents=\"" << c.cents << "\"";
        xml << "/>";
        load(*host.processor, blockFromXml(xml));
        const juce::String name = juce::String(c.key) + " / " + (c.cents ? c.cents : "absent");
        EXPECT_EQ(host.processor->beatCents.load(), c.expected) << name;
        // Processing a block must not change the cents that were loaded.
        runOneBlock(host);
        EXPECT_EQ(host.processor->beatCents.load(), c.expected) << name;
    }
}

TEST(State, RootAttributesItDoesNotKnowAreCarriedAlong)
{
    // What lets a version that knows no "beatCents" keep it: an attribute of the root the loader does not read
    // stays on the parameter tree and goes out again with the next save, untouched.
    PreparedProcessor host;
    // beatLater is not read by the loader. Its value, spaces included, must come back unchanged in
    // the next save.
    load(*host.processor, blockFromXml("<TolmarVoz beatKey=\"4\" beatLater=\"x 1\"><PARAM id=\"effect\" "
                                       "value=\"2\"/></TolmarVoz>"));
    runOneBlock(host);
    const auto xml = savedXml(*host.processor);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("beatLater"), "x 1");
    EXPECT_EQ(xml->getIntAttribute("beatKey"), 4);
}
