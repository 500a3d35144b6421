// The editor: layout, the effect list against the four mode parameters, texts per language, the beat status,
// painting, the compiled-in pictures and the text tables. Needs a display: run under xvfb-run.
#include "EditorProbe.h"
#include "editor/i18n/LanguageTables.h"
#include "editor/text/TextLayer.h"

#include "ModeRule.h"

#include <TolmarArt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Rect = juce::Rectangle<int>;

// Table texts are UTF-8 bytes, so every comparison with a table entry goes through fromUTF8 to get
// the same code points the editor shows.
juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

// Records every parameter write and gesture the editor makes, in order.
struct ParameterLog final : juce::AudioProcessorListener {
    // One entry per listener callback, kept in arrival order so a test can check both which
    // parameters were touched and in what sequence.
    struct Event {
        juce::String what; // "begin", "set" or "end"
        juce::String id;
        // The normalised 0..1 value for a "set" entry; gesture entries carry 0 and are told apart
        // only by their kind and ID.
        float value;
    };
    std::vector<Event> events;

    // Turns the processor's parameter index into its ID, so tests can compare against names like
    // "effect"; a parameter without an ID type is logged as its index written as text.
    juce::String idOf(juce::AudioProcessor* processor, int index) const
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*>(processor->getParameters()[index]);
        return parameter != nullptr ? parameter->paramID : juce::String(index);
    }
    void audioProcessorParameterChanged(juce::AudioProcessor* processor, int index, float value) override
    {
        events.push_back({"set", idOf(processor, index), value});
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor* processor, int index) override
    {
        events.push_back({"begin", idOf(processor, index), 0.0f});
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor* processor, int index) override
    {
        events.push_back({"end", idOf(processor, index), 0.0f});
    }
    // Required by the listener interface; general processor changes are not part of what the tests
    // inspect.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// Each test gets a fresh processor and editor. The listener is attached after the editor is built,
// so whatever the editor writes while opening stays out of the log and only writes caused by the
// test itself are recorded.
class EditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        editor = std::make_unique<TolmarEditor>(processor);
        processor.addListener(&log);
    }
    // The listener is removed before anything is torn down: the log member is destroyed before the
    // editor and the processor, so leaving it registered would leave the processor pointing at a
    // destroyed object.
    void TearDown() override
    {
        processor.removeListener(&log);
        editor.reset();
    }

    // A new probe on every call, always wrapping the editor that currently exists.
    EditorProbe inspect() { return EditorProbe{*editor}; }
    // Reads the plain value (an item index such as 2, or 1.0 for an on switch), not the 0..1 value
    // the host sees.
    float raw(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }
    // Acts as host automation: the plain value is mapped to 0..1 and set with host notification,
    // so the editor learns of it the same way it would from a real host. For example,
    // automate("effect", 2.0f) selects the third effect.
    void automate(const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
    }
    // Synchronous notification makes the box's change handler run before this returns, just like a
    // click, so the parameter writes can be checked on the next line.
    void chooseEffect(int item) { inspect().effectBox().setSelectedItemIndex(item, juce::sendNotificationSync); }
    void chooseSource(int item) { inspect().sourceBox().setSelectedItemIndex(item, juce::sendNotificationSync); }
    // Stores the values the audio side publishes for the beat analysis; the editor only picks them
    // up when its timer ticks, so tests call tick() afterwards. Cents default to 0, which shows no
    // tuning piece.
    void publishBeat(int stage, int key, float progress, int cents = 0)
    {
        processor.beatStage.store(stage);
        processor.beatKey.store(key);
        processor.beatCents.store(cents);
        processor.beatProgress.store(progress);
    }

    // Declared before the editor pointer, so it is constructed first and destroyed last; the
    // editor is built on it in SetUp.
    TolmarProcessor processor;
    std::unique_ptr<TolmarEditor> editor;
    ParameterLog log;
};

// ---------------------------------------------------------------------------------------------------------------
// Layout

TEST_F(EditorTest, EveryCaptionIsWholeAtTheMinimumSizeInEveryLanguage)
{
    auto e = inspect();
    // 580 x 590 is the smallest size the constrainer allows, so it is the tightest space every
    // caption has to fit in.
    editor->setSize(580, 590);
    for (int language = 0; language < tolmar::languageCount; ++language) {
        editor->setUiState(2, language); // a tuned style shows the source and root captions
        // All four captions are checked in every language; any one of them being shortened fails
        // the test and names the language and width.
        for (juce::Label* caption : {&e.effectCaption(), &e.sourceCaption(), &e.rootCaption(), &e.languageCaption()}) {
            const auto font = e.look().getLabelFont(*caption);
            const auto area = e.look().getLabelBorderSize(*caption).subtractedFrom(caption->getLocalBounds());
            // How many lines of this font fit in the label's inner height, with at least one. For
            // example, an inner height of 20 with a 13 px font gives 1, since 20 / 13 = 1.53 is
            // truncated.
            const int lines = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight()));
            // Lays the caption out with the label's font height and weight over its inner width
            // and the line count above; shortened is set when the text had to be cut to fit.
            const auto& laid = tolmar::text::textLayer().layout(caption->getText(), {font.getHeight(), font.isBold()},
                                                                static_cast<float>(area.getWidth()), lines);
            EXPECT_FALSE(laid.shortened) << "language " << language << ": \"" << caption->getText() << "\" in "
                                         << area.getWidth() << " px";
        }
        // The Live switch's caption on one line between the button's insets (8 pixels a side at 24 high).
        auto& live = e.liveButton();
        // The font the look chooses for a button of this height, so the measurement matches what
        // is drawn.
        const auto font = e.look().getTextButtonFont(live, live.getHeight());
        // 16 is the two 8-pixel insets the button keeps on either side of its caption.
        const auto& laid = tolmar::text::textLayer().layout(live.getButtonText(), {font.getHeight(), font.isBold()},
                                                            static_cast<float>(live.getWidth() - 16), 1);
        EXPECT_FALSE(laid.shortened) << "language " << language << ": \"" << live.getButtonText() << "\" in "
                                     << live.getWidth() - 16 << " px";
    }
}

// The exact rectangles of the wide layout at the default 920 x 670 in English; any change to the
// layout constants shows up here.
TEST_F(EditorTest, DefaultSizeGivesTheWideLayoutRectangles)
{
    auto e = inspect();
    // Effect 2 is a tuned style, so the source and root rows are laid out; language 2 is English,
    // laid out left to right.
    editor->setUiState(2, 2);
    ASSERT_EQ(editor->getWidth(), 920);
    ASSERT_EQ(editor->getHeight(), 670);
    struct Case {
        const char* name;
        juce::Component& component;
        Rect expected;
    };
    // The right column runs from 386 to 896 (920 minus a 24 margin), 510 wide. Paired rows split
    // it with a gap: source and root boxes are 249 + 12 + 249, the beat status and re-analyse
    // button 462 + 8 + 40, and the two bottom buttons 247 + 16 + 247.
    const Case cases[] = {
        {"effect caption", e.effectCaption(), {386, 140, 370, 24}},
        {"live", e.liveButton(), {756, 140, 140, 24}},
        {"effect box", e.effectBox(), {386, 164, 510, 48}},
        {"description", e.descriptionText(), {386, 224, 510, 68}},
        {"source caption", e.sourceCaption(), {386, 292, 249, 24}},
        {"root caption", e.rootCaption(), {647, 292, 249, 24}},
        {"source box", e.sourceBox(), {386, 316, 249, 40}},
        {"root box", e.rootBox(), {647, 316, 249, 40}},
        {"beat status", e.beatText(), {386, 360, 462, 32}},
        {"re-analyse", e.reanalyzeButton(), {856, 360, 40, 32}},
        {"privacy", e.privacyText(), {386, 496, 510, 40}},
        {"hear original", e.hearOriginalButton(), {386, 548, 247, 44}},
        {"website", e.websiteButton(), {649, 548, 247, 44}},
        {"credit", e.creditText(), {24, 624, 872, 40}},
        {"language caption", e.languageCaption(), {576, 16, 320, 22}},
        {"language box", e.languageBox(), {576, 40, 320, 40}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.component.getBounds(), c.expected) << c.name;
    // These three areas come from the probe as rectangles rather than from child component bounds.
    EXPECT_EQ(e.meterArea(), Rect(386, 444, 510, 48));
    EXPECT_EQ(e.brandArea(), Rect(20, 132, 343, 320));
    EXPECT_EQ(e.badgeArea(), Rect(24, 430, 320, 88));
}

// The Live switch stays visible for every effect but can only be used for the tuned styles 2, 4, 5
// and 6.
TEST_F(EditorTest, LiveIsASwitchOfTheTuningStylesOnly)
{
    auto e = inspect();
    for (int mode = 0; mode < 8; ++mode) {
        editor->setUiState(mode, 2);
        const bool tuned = mode == 2 || mode == 4 || mode == 5 || mode == 6;
        EXPECT_EQ(e.liveButton().isEnabled(), tuned) << "mode " << mode;
        EXPECT_TRUE(e.liveButton().isVisible());
    }
    editor->setUiState(2, 2);
    EXPECT_EQ(e.liveButton().getButtonText(), "Live");
    EXPECT_EQ(e.liveButton().getTooltip(), "Low latency for recording");
    // Sending the change synchronously stands in for a click, which must write the "live"
    // parameter at once.
    e.liveButton().setToggleState(true, juce::sendNotificationSync); // as a click
    EXPECT_EQ(raw("live"), 1.0f);
    // The button follows the parameter with no timer tick in between.
    automate("live", 0.0f); // host automation
    EXPECT_FALSE(e.liveButton().getToggleState());
    // Language 0 is a Spanish row; the switch's caption is retexted along with the rest.
    editor->setUiState(2, 0);
    EXPECT_EQ(e.liveButton().getButtonText(), juce::String::fromUTF8("En vivo"));
}

// 740 pixels wide is the first width that gets the wide layout; 739 still gets the narrow one.
TEST_F(EditorTest, SwitchesBetweenNarrowAndWideAt740)
{
    auto e = inspect();
    editor->setSize(739, 670);
    EXPECT_EQ(e.effectBox().getX(), 160);
    // The narrow layout gives the brand picture a fixed 144-pixel strip and moves the column left
    // to 160.
    EXPECT_EQ(e.brandArea(), Rect(8, 132, 144, 320));
    EXPECT_EQ(e.badgeArea(), Rect(24, 430, 120, 50));
    editor->setSize(740, 670);
    EXPECT_EQ(e.effectBox().getX(), 310);
    // In the wide layout the brand area is 40% of the width minus 25: 740 * 40 / 100 - 25 = 271,
    // and at 920 it is 368 - 25 = 343, which matches the default-size test.
    EXPECT_EQ(e.brandArea().getWidth(), 740 * 40 / 100 - 25);
}

TEST_F(EditorTest, MinimumSizeKeepsEveryStripAndTheDescriptionFollowsTheHeight)
{
    auto e = inspect();
    // The constrainer fixes the size limits that the screenshots and the painting tests also use:
    // 580 to 1400 wide, 590 to 1000 high, with no fixed aspect ratio.
    auto* limits = editor->getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 580);
    EXPECT_EQ(limits->getMinimumHeight(), 590);
    EXPECT_EQ(limits->getMaximumWidth(), 1400);
    EXPECT_EQ(limits->getMaximumHeight(), 1000);
    EXPECT_EQ(limits->getFixedAspectRatio(), 0.0);
    EXPECT_TRUE(editor->isResizable());
    // At the minimum size every strip keeps its full height; only the description shrinks, down to
    // 36.
    editor->setSize(580, 590);
    EXPECT_EQ(e.effectCaption().getHeight(), 24);
    EXPECT_EQ(e.effectBox().getHeight(), 48);
    EXPECT_EQ(e.descriptionText().getHeight(), 36);
    EXPECT_EQ(e.sourceCaption().getHeight(), 24);
    EXPECT_EQ(e.rootBox().getHeight(), 40);
    EXPECT_EQ(e.beatText().getHeight(), 32);
    EXPECT_EQ(e.reanalyzeButton().getHeight(), 32);
    // At the minimum size the beat row ends no lower than 430.
    EXPECT_LE(e.beatText().getBottom(), 140 + 290);
    // Nothing of the column overlaps the meters, and the credit line stays inside the window.
    EXPECT_LE(e.beatText().getBottom(), e.meterArea().getY());
    EXPECT_LE(e.creditText().getBottom(), 590);

    // The description height works out to the window height minus 602, kept between 36 and 68. For
    // example, 639 gives 37 and 650 gives 48, while 637 (35) is raised to 36 and 671 (69) is
    // capped at 68.
    const std::pair<int, int> heights[] = {{590, 36}, {637, 36}, {638, 36}, {639, 37}, {650, 48},
                                           {669, 67}, {670, 68}, {671, 68}, {1000, 68}};
    for (const auto& [height, description] : heights) {
        editor->setSize(920, height);
        EXPECT_EQ(e.descriptionText().getHeight(), description) << "height " << height;
    }
}

// Language 27 is laid out right to left: the column and the picture areas swap sides while every
// size stays the same.
TEST_F(EditorTest, RightToLeftLanguageMirrorsEveryControlAndArea)
{
    auto e = inspect();
    editor->setUiState(2, 2);
    // The left-to-right bounds, in child order, used as the reference for the mirrored layout.
    std::vector<Rect> leftToRight;
    for (auto* child : editor->getChildren())
        leftToRight.push_back(child->getBounds());

    editor->setUiState(2, 27);
    // Mirroring maps x to 920 minus the right edge: the effect box spans 386 to 896 left to right,
    // so it starts at 24. The brand area, 20 to 363, starts at 557.
    EXPECT_EQ(e.effectBox().getBounds(), Rect(24, 164, 510, 48));
    EXPECT_EQ(e.languageBox().getBounds(), Rect(24, 40, 320, 40));
    EXPECT_EQ(e.brandArea(), Rect(557, 132, 343, 320));
    EXPECT_EQ(e.badgeArea(), Rect(576, 430, 320, 88));
    EXPECT_EQ(e.meterArea(), Rect(24, 444, 510, 48));
    // The controls that the layout places are mirrored from their left-to-right place, however often it runs.
    editor->resized();
    int index = 0;
    for (auto* child : editor->getChildren()) {
        // This pairs the children by position, so it relies on the child order being the same as
        // when the reference bounds were taken.
        const Rect before = leftToRight[static_cast<size_t>(index++)];
        // Three children are checked for their exact mirrored place; every child is checked for
        // keeping its size.
        if (child == &e.effectBox() || child == &e.creditText() || child == &e.websiteButton()) {
            EXPECT_EQ(child->getBounds(), before.withX(920 - before.getRight()));
        }
        EXPECT_EQ(child->getBounds().getWidth(), before.getWidth());
        EXPECT_EQ(child->getBounds().getHeight(), before.getHeight());
    }

    // Switching back to English restores the left-to-right rectangles of the default layout.
    editor->setUiState(2, 2);
    EXPECT_EQ(e.effectBox().getBounds(), Rect(386, 164, 510, 48));
    EXPECT_EQ(e.brandArea(), Rect(20, 132, 343, 320));
}

// ---------------------------------------------------------------------------------------------------------------
// Effect list and the four mode parameters

TEST_F(EditorTest, EffectItemsWriteTheFourModeParametersInsideGestures)
{
    // Items 0 to 6 are the ordinary effects; item 7, Master Tolmar, is tested on its own.
    for (int item = 0; item < 7; ++item) {
        // The expected effect, wobble and vocal style values for this list item, shared with the
        // processor's tests.
        const auto& row = testing_support::modeRule[item];
        chooseEffect(7); // start from a different item so every choice is a change
        log.events.clear();
        chooseEffect(item);
        // An ordinary effect always turns mastering off, whatever it was before.
        EXPECT_EQ(raw("mastering"), 0.0f) << item;
        EXPECT_EQ(raw("effect"), row.effect) << item;
        EXPECT_EQ(raw("wobble"), row.wobble) << item;
        EXPECT_EQ(raw("vocalStyle"), row.vocalStyle) << item;
        // For the ordinary items the processor's effective mode equals the list index, and so does
        // what the editor shows.
        EXPECT_EQ(static_cast<int>(processor.effectiveMode()), item);
        EXPECT_EQ(inspect().shownMode(), item);

        // Each write sits in its own gesture, in the order mastering, effect, wobble, vocal style. A value equal
        // to the current one may not produce a "set" event, so only the gestures are counted strictly.
        std::vector<juce::String> gestures;
        // Set events are dropped because writing a value equal to the current one may produce
        // none, while the begin/end pairs are always expected.
        for (const auto& event : log.events) {
            if (event.what != "set")
                gestures.push_back(event.what + " " + event.id);
        }
        const std::vector<juce::String> expected = {"begin mastering", "end mastering", "begin effect",
                                                    "end effect",      "begin wobble",  "end wobble",
                                                    "begin vocalStyle", "end vocalStyle"};
        EXPECT_EQ(gestures, expected) << "item " << item;
    }
}

// Choosing Master Tolmar after item 5 touches only the mastering parameter, so the effect and
// vocal style parameters keep the values item 5 wrote. Turning mastering off again brings item 5
// back.
TEST_F(EditorTest, MasterTolmarWritesOnlyMasteringAndTheEarlierEffectComesBack)
{
    auto e = inspect();
    chooseEffect(5);
    log.events.clear();
    chooseEffect(7);
    // Without this check the loop below would pass on an empty log.
    ASSERT_FALSE(log.events.empty());
    for (const auto& event : log.events)
        EXPECT_EQ(event.id, "mastering") << event.what;
    EXPECT_EQ(raw("mastering"), 1.0f);
    EXPECT_EQ(raw("effect"), 2.0f);
    EXPECT_EQ(raw("vocalStyle"), 2.0f);
    EXPECT_EQ(processor.effectiveMode(), tolmar::Mode::master);

    automate("mastering", 0.0f); // host automation
    log.events.clear();
    // The list catches up with the automated parameter on the timer tick, and the tick itself must
    // not write anything back.
    e.tick();
    EXPECT_EQ(e.effectBox().getSelectedItemIndex(), 5);
    EXPECT_EQ(e.shownMode(), 5);
    EXPECT_TRUE(log.events.empty()) << "the timer wrote " << log.events.front().id;
}

// A change that comes from the host reaches the list within one tick and writes nothing back, so
// the host does not see an echo of its own automation.
TEST_F(EditorTest, HostAutomationMovesTheListWithinOneTickAndWritesNothingBack)
{
    auto e = inspect();
    chooseEffect(0);
    automate("effect", 2.0f);
    log.events.clear();
    e.tick();
    EXPECT_EQ(e.effectBox().getSelectedItemIndex(), 2);
    EXPECT_EQ(e.effectBox().getText(), "Trap default");
    // Effect 2 is a tuned style, so the root box appears as soon as the list follows the
    // parameter.
    EXPECT_TRUE(e.rootBox().isVisible());
    EXPECT_TRUE(log.events.empty());
    // An unchanged mode re-texts nothing and still writes nothing.
    e.tick();
    EXPECT_TRUE(log.events.empty());
}

// ---------------------------------------------------------------------------------------------------------------
// Texts

TEST_F(EditorTest, EnglishTextsAndTheThirdEffectAlwaysReadsTrapDefault)
{
    // Mode 0 in English. The effect names come from the table, but "Trap default" has no slot of
    // its own, which is why it reads the same in every language.
    auto e = inspect();
    editor->setUiState(0, 2);
    const juce::StringArray english{"Mosquito", "Satanic",        "Trap default",  "Dizzy mosquito",
                                    "Cumbia",   utf8("Reggaetón"), "Ultra edited", "Master Tolmar"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(e.effectBox().getItemText(i), english[i]);
    // The label ends with a space; the English table sentence itself ends at the full stop.
    EXPECT_EQ(e.privacyText().getText(), "Your audio stays on your computer. ");
    EXPECT_EQ(e.creditText().getText(), "Developed by Orvane Company 3 - Quistral LLC");
    EXPECT_EQ(e.effectCaption().getText(), "Effect");
    EXPECT_EQ(e.languageCaption().getText(), "Language");
    EXPECT_EQ(e.hearOriginalButton().getButtonText(), "Hear original");
    EXPECT_EQ(e.websiteButton().getButtonText(), "Visit website");
    // The re-analyse button shows a single symbol, and its tooltip carries the words.
    EXPECT_EQ(e.reanalyzeButton().getButtonText(), utf8("\xe2\x86\xbb"));
    EXPECT_EQ(e.reanalyzeButton().getTooltip(), "Analyze again");
    EXPECT_EQ(e.effectBox().getTitle(), "Effect");
    EXPECT_EQ(e.descriptionText().getText(), "One octave up. Thin, high-pitched and duly approved.");
    // The accessible title mirrors the visible description, so both change together.
    EXPECT_EQ(e.descriptionText().getTitle(), e.descriptionText().getText());

    // In every language the third and the last items keep their fixed names, and the credit line
    // comes from that language's entry in the credit table.
    for (int language = 0; language < tolmar::languageCount; ++language) {
        editor->setUiState(0, language);
        EXPECT_EQ(e.effectBox().getItemText(2), "Trap default") << "language " << language;
        EXPECT_EQ(e.effectBox().getItemText(7), "Master Tolmar") << "language " << language;
        EXPECT_EQ(e.creditText().getText(), utf8(tolmar::studioCredits[language]));
    }
}

// Every mode is tried with both tuning sources, so all 16 combinations are checked in English.
TEST_F(EditorTest, VisibilityAndDescriptionFollowModeAndTuningSource)
{
    auto e = inspect();
    editor->setUiState(0, 2);
    // Row 2 of the tables is English.
    const auto& english = tolmar::words[2];
    for (int source = 0; source < 2; ++source) {
        chooseSource(source);
        for (int mode = 0; mode < 8; ++mode) {
            chooseEffect(mode);
            const bool tuned = mode == 2 || mode == 4 || mode == 5 || mode == 6;
            // The beat status and the re-analyse button appear only when a tuned style takes its
            // key from the beat (source item 1).
            const bool beat = tuned && source == 1;
            SCOPED_TRACE(testing::Message() << "mode " << mode << " source " << source);
            EXPECT_EQ(e.sourceBox().isVisible(), tuned);
            EXPECT_EQ(e.sourceCaption().isVisible(), tuned);
            EXPECT_EQ(e.rootBox().isVisible(), tuned);
            EXPECT_EQ(e.rootCaption().isVisible(), tuned);
            EXPECT_EQ(e.beatText().isVisible(), beat);
            EXPECT_EQ(e.reanalyzeButton().isVisible(), beat);
            EXPECT_TRUE(e.privacyText().isVisible());
            // Descriptions sit in slots 8 to 15, one per mode (mode 0 uses slot 8). Mode 2 with
            // the beat source is the one case that uses a separate beat description instead.
            const char* description = mode == 2 && source == 1 ? english.descTrapDefaultBeat
                                                              : tolmar::slotText(english, 8 + mode);
            EXPECT_EQ(e.descriptionText().getText(), utf8(description));
        }
    }
    EXPECT_EQ(e.sourceBox().getItemText(0), "Manual note");
    EXPECT_EQ(e.sourceBox().getItemText(1), "Beat (sidechain)");
}

// Language 27 right-aligns the seven text labels, and switching back to English left-aligns them
// again.
TEST_F(EditorTest, RightToLeftLanguagesAlignRightAndBack)
{
    auto e = inspect();
    chooseEffect(2);
    chooseSource(1);
    // Reads the justification flags of the seven labels in a fixed order, so the whole set can be
    // compared against one vector.
    const auto justifications = [&e] {
        return std::vector<int>{e.descriptionText().getJustificationType().getFlags(),
                                e.privacyText().getJustificationType().getFlags(),
                                e.beatText().getJustificationType().getFlags(),
                                e.effectCaption().getJustificationType().getFlags(),
                                e.rootCaption().getJustificationType().getFlags(),
                                e.languageCaption().getJustificationType().getFlags(),
                                e.sourceCaption().getJustificationType().getFlags()};
    };
    editor->setUiState(2, 27);
    EXPECT_EQ(justifications(), std::vector<int>(7, juce::Justification::topRight));
    // The credit line stays centred in a right-to-left language.
    EXPECT_EQ(e.creditText().getJustificationType().getFlags(), juce::Justification::centred);
    EXPECT_EQ(e.languageCaption().getText(), utf8(tolmar::words[27].languageLabel));
    editor->setUiState(2, 2);
    EXPECT_EQ(justifications(), std::vector<int>(7, juce::Justification::topLeft));
}

// Changing the language from the box retexts everything but leaves the effect and source
// selections where they were, and writes only the language parameter.
TEST_F(EditorTest, LanguageSwitchKeepsEffectAndSourceAndWritesOnlyTheLanguage)
{
    auto e = inspect();
    chooseEffect(5);
    chooseSource(0);
    log.events.clear();
    // Row 1 is the Spain variant of Spanish.
    e.languageBox().setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(e.effectBox().getSelectedItemIndex(), 5);
    EXPECT_EQ(e.sourceBox().getSelectedItemIndex(), 0);
    EXPECT_EQ(e.effectBox().getText(), utf8("Reggaetón"));
    EXPECT_EQ(e.sourceBox().getText(), "Nota manual");
    EXPECT_EQ(e.descriptionText().getText(), utf8(tolmar::words[1].descReggaeton));
    for (const auto& event : log.events)
        EXPECT_EQ(event.id, "language") << event.what;
    EXPECT_EQ(raw("language"), 1.0f);

    // An index the box cannot give (nothing selected) reads as row 0; the tables clamp above 175.
    e.languageBox().setSelectedId(0, juce::dontSendNotification);
    e.refreshText();
    // With no selection the editor falls back to row 0, whose effect caption reads "Efecto".
    EXPECT_EQ(e.languageIndex(), 0);
    EXPECT_EQ(e.effectCaption().getText(), "Efecto");
    // The lookup clamps out-of-range indices to the table's ends: 500 gives row 175, the last of
    // 176, and -4 gives row 0.
    EXPECT_EQ(&tolmar::languageText(500), &tolmar::words[175]);
    EXPECT_EQ(&tolmar::languageText(-4), &tolmar::words[0]);
}

// The texts change as soon as the host sets the language, with no timer tick needed.
TEST_F(EditorTest, HostLanguageAutomationReachesTheTextsThroughTheAttachment)
{
    auto e = inspect();
    automate("language", 8.0f);
    EXPECT_EQ(e.languageIndex(), 8);
    EXPECT_EQ(e.effectCaption().getText(), utf8(tolmar::words[8].effectLabel));
}

TEST_F(EditorTest, WebsiteButtonOpensTheProductPage)
{
    auto e = inspect();
    juce::StringArray opened;
    e.setUrlLauncher([&opened](const juce::URL& url) {
        opened.add(url.toString(false));
        return false; // a failed launch is ignored
    });
    // The button's behaviour lives in its onClick callback, which is called directly here.
    ASSERT_TRUE(e.websiteButton().onClick != nullptr);
    e.websiteButton().onClick();
    EXPECT_EQ(opened, juce::StringArray{TOLMAR_WEBSITE});
}

// ---------------------------------------------------------------------------------------------------------------
// Beat status

TEST_F(EditorTest, BeatStatusJoinsThePiecesWithExactSeparators)
{
    // Each case publishes one beat state, ticks once, and compares the status text and its title.
    auto e = inspect();
    editor->setUiState(2, 2);
    // The sentence every locked-key status ends with.
    const juce::String locked = "Estimated key locked. Reanalyze if the beat changes.";
    struct Case {
        int stage, key;
        float progress;
        juce::String expected;
        // Cents of 0 leave out the tuning piece.
        int cents = 0;
    };
    // The key's tuning as signed cents, behind a left-to-right mark so that a right-to-left sentence keeps the
    // sign before the digits.
    const auto tuned = [](const char* signedCents) {
        return " " + utf8("\u200e") + utf8(signedCents) + utf8("\u00a2");
    };
    // Stage 0 and any stage the status does not know, such as 7, show the routing hint; stage 3
    // with no key (-1) shows it too. Stage 1 shows progress as a truncated percentage, so 0.427
    // shows 42 and 0.999 shows 99. Keys 0 to 11 are minor starting from C, and 12 to 23 are major,
    // at pitch class key minus 12, so 15 is D# major and 20 is G# major. Stage 2 ignores the
    // cents.
    const Case cases[] = {
        {0, -1, 0.0f, "Route the beat to the sidechain input and play it."},
        {1, -1, 0.427f, "Analyzing beat 42%"},
        {1, -1, 0.999f, "Analyzing beat 99%"},
        {1, -1, 1.0f, "Analyzing beat 100%"},
        {1, -1, 0.0f, "Analyzing beat 0%"},
        {2, -1, 1.0f, "No clear key. Using the manual note in a minor scale."},
        {3, 9, 1.0f, "Estimated key: A minor. " + locked},
        {3, 15, 1.0f, "Estimated key: D# major. " + locked},
        {3, 11, 1.0f, "Estimated key: B minor. " + locked},
        {3, 12, 1.0f, "Estimated key: C major. " + locked},
        {3, 9, 1.0f, "Estimated key: A minor" + tuned("+25") + ". " + locked, 25},
        {3, 20, 1.0f,
         "Estimated key: G# major" +
             tuned("\u2212"
                   "12") +
             ". " + locked,
         -12},
        {3, 0, 1.0f, "Estimated key: C minor" + tuned("+50") + ". " + locked, 50},
        {2, -1, 1.0f, "No clear key. Using the manual note in a minor scale.", 25},
        {3, -1, 1.0f, "Route the beat to the sidechain input and play it."},
        {7, 4, 0.5f, "Route the beat to the sidechain input and play it."},
    };
    // The beat status's accessible title is kept equal to its text.
    for (const auto& c : cases) {
        publishBeat(c.stage, c.key, c.progress, c.cents);
        e.tick();
        EXPECT_EQ(e.beatText().getText(), c.expected) << "stage " << c.stage << " key " << c.key;
        EXPECT_EQ(e.beatText().getTitle(), c.expected);
    }
}

TEST_F(EditorTest, BeatStatusFollowsTheLanguageAndLeavesAnUnchangedTextAlone)
{
    auto e = inspect();
    editor->setUiState(2, 2);
    // Key 21 is 21 - 12 = 9 semitones above C in the major half.
    publishBeat(3, 21, 1.0f); // A major
    e.tick();
    // The language change retexts the beat status at once, before any tick, using the row's words
    // for the estimated key, the scale, and the locked sentence.
    editor->setUiState(2, 0);
    const auto& spanish = tolmar::words[0];
    EXPECT_EQ(e.beatText().getText(), utf8(spanish.estimatedKey) + ": A " + utf8(spanish.majorWord) + ". " +
                                          utf8(spanish.beatKeyLocked));

    // A marker title shows whether the next tick sets the label again: with the text unchanged it
    // must be left alone.
    e.beatText().setTitle("marker");
    e.tick();
    EXPECT_EQ(e.beatText().getTitle(), "marker");
}

// Clicking re-analyse resets the published key to -1 and the stage to 0, and puts up the routing
// hint without waiting for the timer.
TEST_F(EditorTest, ReanalyseButtonAsksTheProcessorAndShowsTheWaitingTextAtOnce)
{
    auto e = inspect();
    editor->setUiState(2, 2);
    publishBeat(3, 9, 1.0f);
    e.tick();
    ASSERT_TRUE(e.beatText().getText().startsWith("Estimated key: A minor"));
    ASSERT_TRUE(e.reanalyzeButton().onClick != nullptr);
    e.reanalyzeButton().onClick();
    EXPECT_EQ(processor.beatKey.load(), -1);
    EXPECT_EQ(processor.beatStage.load(), 0);
    EXPECT_EQ(e.beatText().getText(), "Route the beat to the sidechain input and play it.");
}

// ---------------------------------------------------------------------------------------------------------------
// Painting

juce::Image render(TolmarEditor& editor)
{
    // Transparent ARGB image at the editor's size, so any pixel the paint misses stays fully
    // transparent rather than matching a palette colour.
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g(image);
    // Draws the editor and its children together in one pass into the image.
    editor.paintEntireComponent(g, false);
    return image;
}

// The background, the header rule and both meters are checked at the minimum, default and maximum
// sizes, followed by levels outside the 0..1 range.
TEST_F(EditorTest, PaintsBackgroundAndMetersAtTheSizeLimits)
{
    auto e = inspect();
    editor->setUiState(0, 2);
    for (const auto& size : {std::pair<int, int>{580, 590}, {920, 670}, {1400, 1000}}) {
        editor->setSize(size.first, size.second);
        processor.inputLevel.store(0.5f);
        // An output level above 1 has to fill the bar exactly to its end and go no further.
        processor.outputLevel.store(1.7f);
        // The editor takes the levels on its timer tick, so the meters only change after it.
        e.tick();
        const juce::Image image = render(*editor);
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        // Between the header rule and the pictures: plain background.
        EXPECT_EQ(image.getPixelAt(size.first / 2, 128).getARGB(), paletteBackground.getARGB());
        EXPECT_EQ(image.getPixelAt(28, 123).getARGB(), paletteLine.getARGB());

        const Rect meters = e.meterArea();
        // Bars start 78 pixels into the meter area, which leaves room for the row label. At 920
        // wide they run from 464 over 432 pixels.
        const int barX = meters.getX() + 78;
        const int barWidth = meters.getWidth() - 78;
        // Rows are 24 apart; 12 below each row's top is inside that row's bar.
        const int inputY = meters.getY() + 12;
        const int outputY = meters.getY() + 24 + 12;
        // A level of 0.5 colours the bar up to its midpoint, so the pixels just before it are
        // accent and the pixels just after it are the control colour.
        const int half = barWidth / 2;
        EXPECT_EQ(image.getPixelAt(barX + 1, inputY).getARGB(), paletteAccent.getARGB());
        EXPECT_EQ(image.getPixelAt(barX + half - 1, inputY).getARGB(), paletteAccent.getARGB());
        EXPECT_EQ(image.getPixelAt(barX + half + 1, inputY).getARGB(), paletteControl.getARGB());
        EXPECT_EQ(image.getPixelAt(barX + barWidth - 1, outputY).getARGB(), paletteAccent.getARGB());
        // Rows are 8 pixels high, 8 below the row's top.
        EXPECT_EQ(image.getPixelAt(barX + 1, meters.getY() + 7).getARGB(), paletteBackground.getARGB());
    }

    editor->setSize(920, 670);
    // A negative level and a NaN both leave the bar empty, so the control colour shows right at
    // its start.
    processor.inputLevel.store(-0.2f);
    processor.outputLevel.store(std::numeric_limits<float>::quiet_NaN());
    e.tick();
    const juce::Image image = render(*editor);
    const Rect meters = e.meterArea();
    EXPECT_EQ(image.getPixelAt(meters.getX() + 79, meters.getY() + 12).getARGB(), paletteControl.getARGB());
    EXPECT_EQ(image.getPixelAt(meters.getX() + 79, meters.getY() + 36).getARGB(), paletteControl.getARGB());
}

TEST_F(EditorTest, HalfLevelFillsHalfOfThe432PixelBar)
{
    auto e = inspect();
    editor->setUiState(0, 2);
    processor.inputLevel.store(0.5f);
    e.tick();
    // Each tick keeps the last level it was given, so repeated ticks without a new audio block do
    // not let the meter sink.
    e.tick(); // no audio block in between (a host with blocks longer than the timer period): the level stays
    const juce::Image image = render(*editor);
    const Rect meters = e.meterArea();
    // 510 - 78 = 432 at the default width.
    ASSERT_EQ(meters.getWidth() - 78, 432);
    int filled = 0;
    for (int x = meters.getX() + 78; x < meters.getRight(); ++x)
        filled += image.getPixelAt(x, meters.getY() + 12).getARGB() == paletteAccent.getARGB() ? 1 : 0;
    // 0.5 x 432 = 216 accent pixels along the input row.
    EXPECT_EQ(filled, 216);
}

TEST_F(EditorTest, PicturesAreDrawnCentredInTheirAreas)
{
    auto e = inspect();
    editor->setUiState(0, 2);
    const juce::Image image = render(*editor);
    // The square brand picture is 320 x 320 in its 343 x 320 area: the outer columns stay background.
    const Rect brand = e.brandArea();
    // The picture is centred: 20 + (343 - 320) / 2 = 31 at the default size, so column 29 just
    // outside it must stay background all the way down.
    const int left = brand.getX() + (brand.getWidth() - 320) / 2;
    int opaqueOutside = 0;
    for (int y = brand.getY(); y < brand.getBottom(); ++y)
        opaqueOutside += image.getPixelAt(left - 2, y).getARGB() != paletteBackground.getARGB() ? 1 : 0;
    EXPECT_EQ(opaqueOutside, 0);
    // The seal covers the middle of its area.
    const Rect badge = e.badgeArea();
    // Near the top middle of the badge area the seal covers the background, while 5 pixels in from
    // the left edge at mid-height the background still shows, so the seal is narrower than its
    // area.
    EXPECT_NE(image.getPixelAt(badge.getCentreX(), badge.getY() + 10).getARGB(), paletteBackground.getARGB());
    EXPECT_EQ(image.getPixelAt(badge.getX() + 5, badge.getCentreY()).getARGB(), paletteBackground.getARGB());
}

// Hover gives the thumb the accent colour and pressing gives it the text colour; when both apply,
// pressing wins.
TEST(TolmarLookTest, ScrollBarThumbColourPrefersPressedOverHover)
{
    TolmarLook look;
    juce::ScrollBar bar(true);
    struct Case {
        bool over, down;
        juce::Colour thumb;
    };
    const Case cases[] = {{false, false, paletteMutedText}, {true, false, paletteAccent},
                          {false, true, paletteText},       {true, true, paletteText}};
    for (const auto& c : cases) {
        juce::Image image(juce::Image::ARGB, 12, 100, true);
        juce::Graphics g(image);
        // The thumb covers rows 20 to 60, so row 40 is inside it and row 5 shows only the
        // panel-coloured track.
        look.drawScrollbar(g, bar, 0, 0, 12, 100, true, 20, 40, c.over, c.down);
        EXPECT_EQ(image.getPixelAt(6, 40).getARGB(), c.thumb.getARGB()) << c.over << c.down;
        EXPECT_EQ(image.getPixelAt(6, 5).getARGB(), palettePanel.getARGB());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Compiled-in pictures

std::uint32_t bigEndian(const unsigned char* p)
{
    // PNG stores its 32-bit fields most significant byte first. For example, the bytes 00 00 04 E6
    // read as 1254.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

TEST(TolmarArtTest, ResourcesAreRgbaPngsOfTheirSizesAndFoundOnlyByTheirExactNames)
{
    struct Case {
        const char* name;
        const char* file;
        std::uint32_t width, height;
    };
    const Case cases[] = {{"brand_png", "brand.png", 1254, 1254},
                          {"icon_png", "icon.png", 512, 512},
                          {"approved_png", "approved.png", 2048, 768},
                          {"studio_png", "studio.png", 1254, 1254}};
    // The resource table holds exactly these four pictures, in this order.
    ASSERT_EQ(TolmarArt::namedResourceListSize, 4);
    for (int i = 0; i < 4; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(TolmarArt::namedResourceList[i], c.name);
        EXPECT_STREQ(TolmarArt::originalFilenames[i], c.file);
        EXPECT_STREQ(TolmarArt::getNamedResourceOriginalFilename(c.name), c.file);
        int size = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(TolmarArt::getNamedResource(c.name, size));
        ASSERT_NE(bytes, nullptr);
        // 33 bytes are the 8-byte signature plus the whole IHDR chunk (4 length, 4 type, 13 data,
        // 4 CRC), so every header byte read below exists.
        ASSERT_GT(size, 33);
        const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_EQ(std::memcmp(bytes, signature, 8), 0);
        // The chunk type comes after the 8-byte signature and the 4-byte chunk length. Width and
        // height follow at 16 and 20, bit depth at 24 and colour type at 25, then compression and
        // filter, with interlace at 28.
        EXPECT_EQ(std::memcmp(bytes + 12, "IHDR", 4), 0);
        EXPECT_EQ(bigEndian(bytes + 16), c.width);
        EXPECT_EQ(bigEndian(bytes + 20), c.height);
        EXPECT_EQ(bytes[24], 8);  // bits per channel
        EXPECT_EQ(bytes[25], 6);  // RGBA
        EXPECT_EQ(bytes[28], 0);  // not interlaced
        // The file ends with the IEND type and its 4-byte CRC, so the type starts 8 bytes before
        // the counted size.
        EXPECT_EQ(std::memcmp(bytes + size - 8, "IEND", 4), 0);
        EXPECT_EQ(bytes[size], 0); // the two uncounted zero bytes
        EXPECT_EQ(bytes[size + 1], 0);
        // Decoding the bytes as a picture has to give the same width as the header.
        const auto image = juce::ImageFileFormat::loadFrom(bytes, static_cast<size_t>(size));
        EXPECT_EQ(image.getWidth(), static_cast<int>(c.width));
    }
    int brandSize = 0;
    // Looking up by name hands back the embedded array itself, with its own size.
    EXPECT_EQ(TolmarArt::getNamedResource("brand_png", brandSize), TolmarArt::brand_png);
    EXPECT_EQ(brandSize, TolmarArt::brand_pngSize);

    // Matching is exact: a different case, the original file name, an empty name and a prefix all
    // miss, and every miss sets the size to 0 even when it held 7 beforehand.
    for (const char* unknown : {"BRAND_PNG", "brand.png", "", "brand_pn"}) {
        int size = 7;
        EXPECT_EQ(TolmarArt::getNamedResource(unknown, size), nullptr) << unknown;
        EXPECT_EQ(size, 0) << unknown;
    }
    int size = 7;
    // A null name is a miss like any other.
    EXPECT_EQ(TolmarArt::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    // The original-file-name lookup takes the resource name, so a file name finds nothing.
    EXPECT_EQ(TolmarArt::getNamedResourceOriginalFilename("approved.png"), nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Text tables

bool hasRightToLeftLetter(const juce::String& text)
{
    // Walks the text code point by code point. The ranges cover the Hebrew and Arabic blocks and
    // their presentation forms, so a single such letter anywhere counts.
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const auto c = p.getAndAdvance();
        if ((c >= 0x0590 && c <= 0x08ff) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfeff))
            return true;
    }
    return false;
}

// For every row: all 37 slots are filled, the master effect keeps its fixed name, the credit is
// the fixed company text with a translated part in front, and right-to-left rows really contain
// right-to-left letters.
TEST(LanguageTables, EveryLanguageHasEverySlotAndTheFixedParts)
{
    const juce::String company = "Orvane Company 3 - Quistral LLC";
    std::vector<int> rightToLeft;
    for (int language = 0; language < tolmar::languageCount; ++language) {
        SCOPED_TRACE(testing::Message() << "language " << language);
        const auto& row = tolmar::words[language];
        for (int slot = 0; slot < tolmar::languageTextSlots; ++slot) {
            // A null slot would make the next line's strlen undefined, hence ASSERT here rather
            // than EXPECT.
            ASSERT_NE(tolmar::slotText(row, slot), nullptr) << "slot " << slot;
            EXPECT_GT(std::strlen(tolmar::slotText(row, slot)), 0u) << "slot " << slot;
        }
        EXPECT_STREQ(row.effectMaster, "Master Tolmar");
        const juce::String credit = utf8(tolmar::studioCredits[language]);
        // Ending with the company text alone is not enough: the credit must also be longer than
        // it, so it has a translated part in front.
        EXPECT_TRUE(credit.endsWith(company) && credit.length() > company.length()) << credit;
        // The notice is empty for exactly rows 0 to 20 and filled in for every row above 20.
        EXPECT_EQ(std::strlen(tolmar::languageNotices[language]) == 0, language <= 20);
        if (tolmar::languageRtl[language]) {
            rightToLeft.push_back(language);
            EXPECT_TRUE(hasRightToLeftLetter(utf8(row.descMosquito)));
            EXPECT_TRUE(hasRightToLeftLetter(utf8(tolmar::languageNotices[language])));
        }
    }
    // Exactly these nine rows are marked right to left; 27 is the one the layout tests use.
    EXPECT_EQ(rightToLeft, (std::vector<int>{27, 67, 84, 99, 118, 119, 130, 171, 175}));
    // Slots run from 0 to 36, so 37 and -1 are out of range and give null.
    EXPECT_EQ(tolmar::slotText(tolmar::words[2], 37), nullptr);
    EXPECT_EQ(tolmar::slotText(tolmar::words[2], -1), nullptr);
}

TEST(LanguageTables, EnglishAndSpanishRowsReadExactly)
{
    // The expected English row in slot order, beginning with the effect caption, then the names,
    // the descriptions from slot 8 on, and the beat texts toward the end.
    const char* const english[] = {
        "Effect", "Mosquito", "Satanic", "Dizzy mosquito", "Cumbia", "Reggaetón", "Ultra edited", "Master Tolmar",
        "One octave up. Thin, high-pitched and duly approved.",
        "One octave down, saturation and an otherworldly echo.",
        "Fast minor-scale tuning, compression, de-essing and ambience. Pick the root note.",
        "A high voice that smoothly moves up and down in pitch.",
        "Gentle tuning, light compression and a short, roomy echo.",
        "Tight tuning, firm compression and a short stereo double.",
        "Hard tuning, altered formants and a deliberately robotic, digital texture.",
        "Use on the Master channel: gentle equalization, stereo compression and a limiter.",
        "Root note (minor scale)", "Language", "Hear original", "Visit website", "Your audio stays on your computer.",
        "Input", "Output",
        "Fast tuning to the major or minor key estimated from the beat, with compression, de-essing and ambience.",
        "Tuning source", "Manual note", "Beat (sidechain)", "Estimated key", "major", "minor",
        "Route the beat to the sidechain input and play it.", "Analyzing beat",
        "No clear key. Using the manual note in a minor scale.",
        "Estimated key locked. Reanalyze if the beat changes.", "Analyze again", "Live", "Low latency for recording"};
    // The Argentine row, which is table row 0, in the same slot order.
    const char* const argentina[] = {
        "Efecto", "Mosquito", "Satánico", "Mosquito mareado", "Cumbia", "Reggaetón", "Ultra editado", "Master Tolmar",
        "Una octava arriba. Vez aguda, finita y debidamente aprobada.",
        "Una octava abajo, saturación y eco de ultratumba.",
        "Afinación rápida en escala menor, compresión, de-esser y ambiente. Elegí la nota.",
        "Vez aguda que sube y baja de tono suavemente.",
        "Afinación suave, compresión ligera y eco corto con ambiente.",
        "Afinación firme, compresión marcada y doblaje estéreo corto.",
        "Afinación dura, formantes alterados y textura digital deliberadamente robótica.",
        "Usalo en el canal Master: ecualización suave, compresión estéreo y limitador.",
        "Nota raíz (escala menor)", "Idioma", "Escuchar original", "Ir a la web",
        "El audio se queda en tu computadora.", "Entrada", "Salida",
        "Afinación rápida a la tonalidad mayor o menor estimada del beat, con compresión, de-esser y ambiente.",
        "Fuente de afinación", "Nota manual", "Beat (sidechain)", "Tonalidad estimada", "mayor", "menor",
        "Conectá el beat al sidechain y reproducilo.", "Analizando beat",
        "No hay una tonalidad clara. Se usa la nota manual en escala menor.",
        "Estimación fijada. Volvé a analizar si cambia el beat.", "Volver a analizar", "En vivo",
        "Baja latencia para grabar"};
    // Spain addresses the user with tú instead of vos in four slots, and says "live" its own way.
    const std::pair<int, const char*> spain[] = {
        {10, "Afinación rápida en escala menor, compresión, de-esser y ambiente. Elige la nota."},
        {15, "Úsalo en el canal Master: ecualización suave, compresión estéreo y limitador."},
        {30, "Conecta el beat al sidechain y reprodúcelo."},
        {33, "Estimación fijada. Vuelve a analizar si cambia el beat."},
        {35, "En directo"}};
    // Row 2 must equal the English list, row 0 the Argentine list, and row 1 the Argentine list
    // except for the Spain overrides.
    for (int slot = 0; slot < tolmar::languageTextSlots; ++slot) {
        EXPECT_STREQ(tolmar::slotText(tolmar::words[2], slot), english[slot]) << "slot " << slot;
        EXPECT_STREQ(tolmar::slotText(tolmar::words[0], slot), argentina[slot]) << "slot " << slot;
        const char* expectedSpain = argentina[slot];
        // Picks the Spain text for this slot if there is one; no slot appears twice, so at most
        // one override applies.
        for (const auto& [spainSlot, text] : spain)
            expectedSpain = spainSlot == slot ? text : expectedSpain;
        EXPECT_STREQ(tolmar::slotText(tolmar::words[1], slot), expectedSpain) << "slot " << slot;
    }
    EXPECT_STREQ(tolmar::studioCredits[2], "Developed by Orvane Company 3 - Quistral LLC");
    EXPECT_STREQ(tolmar::studioCredits[0], "Desarrollado por Orvane Company 3 - Quistral LLC");
    EXPECT_STREQ(tolmar::studioCredits[1], "Desarrollado por Orvane Company 3 - Quistral LLC");
}

// Latin letters, including the extended ones (æ is one), and Cyrillic letters.
bool isLatinLetter(juce::juce_wchar c)
{
    // ASCII letters plus the Latin-1 Supplement and Latin Extended-A and -B letters, without the
    // multiplication and division signs at 0xD7 and 0xF7.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}
bool isCyrillicLetter(juce::juce_wchar c)
{
    // The Cyrillic and Cyrillic Supplement blocks.
    return c >= 0x400 && c <= 0x52F;
}

TEST(LanguageTables, NoWordMixesLatinAndCyrillicLetters)
{
    // A look-alike letter from the other script (Latin æ in Ossetian, where Cyrillic ӕ belongs) breaks search,
    // spelling and sorting while looking right.
    for (int language = 0; language < tolmar::languageCount; ++language)
        for (int slot = 0; slot < tolmar::languageTextSlots; ++slot) {
            const auto text = utf8(tolmar::slotText(tolmar::words[language], slot));
            bool latin = false;
            bool cyrillic = false;
            // Splits the text into words at whitespace, parentheses, hyphens and the end of the
            // text; a word that holds letters of both scripts fails. The flags are reset after
            // each word, so "x-y" with one Latin and one Cyrillic part counts as two clean words.
            for (auto p = text.getCharPointer();; ++p) {
                const auto c = *p;
                // The terminating zero also closes the last word before the loop stops.
                if (c == 0 || juce::CharacterFunctions::isWhitespace(c) || c == '(' || c == ')' || c == '-') {
                    EXPECT_FALSE(latin && cyrillic) << "language " << language << " slot " << slot << ": " << text;
                    latin = cyrillic = false;
                    if (c == 0)
                        break;
                    continue;
                }
                latin = latin || isLatinLetter(c);
                cyrillic = cyrillic || isCyrillicLetter(c);
            }
        }
}

TEST(LanguageTables, TheMinorAndMajorWordsAreTheOnesEverySlotUses)
{
    // Languages that borrow the Spanish words: every mention of the scale uses the row's own word.
    for (const int language : {42, 73, 78, 116}) { // Chamorro, Ilocano, Kapampangan, Pangasinan
        SCOPED_TRACE(testing::Message() << "language " << language);
        const auto& row = tolmar::words[language];
        const auto minor = utf8(row.minorWord);
        const auto major = utf8(row.majorWord);
        // The four slots that name the scale have to use the row's own minor word and never the
        // English whole words "minor" or "major".
        for (const char* text : {row.descTrapDefault, row.rootLabel, row.beatNoClearKey, row.descTrapDefaultBeat}) {
            EXPECT_TRUE(utf8(text).contains(minor)) << text;
            EXPECT_FALSE(utf8(text).containsWholeWord("minor")) << text;
            EXPECT_FALSE(utf8(text).containsWholeWord("major")) << text;
        }
        // Only the beat description mentions the major scale as well.
        EXPECT_TRUE(utf8(row.descTrapDefaultBeat).contains(major)) << row.descTrapDefaultBeat;
    }
}

TEST(LanguageTables, NoSentenceKeepsAnEnglishWordForWhatTheLanguageNames)
{
    struct Case {
        int language;
        const char* englishWord;
    };
    // Case-insensitive substring checks over every slot of row 136.
    const Case cases[] = {{136, "saturation"}, {136, "limiter"}}; // Swahili
    for (const auto& c : cases)
        for (int slot = 0; slot < tolmar::languageTextSlots; ++slot)
            EXPECT_FALSE(utf8(tolmar::slotText(tolmar::words[c.language], slot)).containsIgnoreCase(c.englishWord))
                << "language " << c.language << " slot " << slot;
}

// A row that is still a copy of English shows up here through its sentences.
TEST(LanguageTables, NoLanguageIsStillTheEnglishText)
{
    // A row copied from English in place of a translation shows up here by its sentences.
    const auto& english = tolmar::words[2];
    std::vector<int> stillEnglish;
    // Rows 0 to 2 are the two Spanish rows and English itself, so the check starts at row 3.
    for (int language = 3; language < tolmar::languageCount; ++language) {
        const auto& row = tolmar::words[language];
        // Matching English in any one of three unrelated sentences is enough to flag the row.
        if (std::strcmp(row.descMosquito, english.descMosquito) == 0 ||
            std::strcmp(row.beatHintConnect, english.beatHintConnect) == 0 ||
            std::strcmp(row.privacyNote, english.privacyNote) == 0)
            stillEnglish.push_back(language);
    }
    EXPECT_TRUE(stillEnglish.empty()) << "rows still in English: " << testing::PrintToString(stillEnglish);
}

} // namespace
