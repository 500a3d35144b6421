/*
 * The plug-in's editor builds combo boxes, switches and text areas tied to the processor's
 * parameters, and relabels them all in refreshText() from the selected language's text row.
 * shownMode and languageIndex, set in refreshText(), are shared with refreshBeat(), resized() and
 * paint(). A 15 Hz timer polls the processor for its effective mode, its beat-analysis status and
 * its meter levels. resized() picks a narrow or a wide layout and mirrors everything for
 * right-to-left languages, and paint() draws the frame, title, footer, images and two level
 * meters.
 */
#include "editor/Editor.h"

#include "editor/i18n/LanguageNames.h"
#include "editor/i18n/LanguageTables.h"

#include <TolmarArt.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The resize limits; wideFromWidth is the width from which the wide layout is used.
constexpr int minimumWidth = 580;
constexpr int minimumHeight = 590;
constexpr int maximumWidth = 1400;
constexpr int maximumHeight = 1000;
constexpr int wideFromWidth = 740;

// Makes non-ASCII literals, such as the accented effect names, be read as UTF-8 rather than as
// plain chars.
juce::String text(const char* utf8) { return juce::String::fromUTF8(utf8); }

// The key's tuning beside it, as " +25¢" or " −12¢", nothing at 0. The left-to-right mark before the sign keeps
// sign, digits and cent sign in that order inside a right-to-left sentence.
juce::String signedCents(int cents)
{
    if (cents == 0)
        return {};
    // The magnitude comes from std::abs and the sign is chosen apart from it, so −12 shows as the
    // true minus sign followed by 12 and the cent sign.
    return text(cents > 0 ? " \u200e+" : " \u200e\u2212") + juce::String(std::abs(cents)) + text("\u00a2");
}

// Read-only, word-wrapped, scroll bar when needed, no caret or menu, zero indents: all given by ReadOnlyText.
void setUpTextArea(tolmar::text::ReadOnlyText& area, juce::Colour textColour)
{
    // Background and outline share one colour, so the border is invisible until the area has focus
    // and takes the accent colour.
    area.setColour(juce::TextEditor::backgroundColourId, paletteBackground);
    area.setColour(juce::TextEditor::outlineColourId, paletteBackground);
    area.setColour(juce::TextEditor::focusedOutlineColourId, paletteAccent);
    area.setColour(juce::TextEditor::textColourId, textColour);
}

// What the host reads as the product's version and format, for the footer line.
juce::String footerText(const juce::AudioProcessor& processor)
{
    juce::String footer = "v" JucePlugin_VersionString;
    // The format name is appended after a middle dot only when the wrapper type is known;
    // otherwise the footer is the version alone.
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Undefined)
        footer << juce::String::fromUTF8(" \xc2\xb7 ")
               << juce::AudioProcessor::getWrapperTypeDescription(processor.wrapperType);
    return footer;
}

} // namespace

TolmarEditor::TolmarEditor(TolmarProcessor& owner)
    : juce::AudioProcessorEditor(owner),
      urlLauncher([](const juce::URL& url) { return url.launchInDefaultBrowser(); }),
      processor(owner),
      tooltipWindow(this, 500),
      brandImage(juce::ImageCache::getFromMemory(TolmarArt::brand_png, TolmarArt::brand_pngSize)),
      badgeImage(juce::ImageCache::getFromMemory(TolmarArt::approved_png, TolmarArt::approved_pngSize))
{
    namespace ids = tolmar::parameterIds;
    auto& parameters = processor.parameters;
    // The boxes are still empty: the attachments select nothing yet; the boxes are synchronised below.
    rootAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(parameters, ids::root, rootBox);
    languageAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        parameters, ids::language, languageBox);
    sourceAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        parameters, ids::tuningSource, sourceBox);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(parameters, ids::bypass,
                                                                                              hearOriginalButton);
    liveAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(parameters, ids::live, liveButton);

    // −1 means nothing is shown yet; refreshText() sets both from the boxes.
    shownMode = -1;
    languageIndex = -1;
    setLookAndFeel(&look);

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &effectBox, &rootBox, &languageBox, &effectCaption, &rootCaption, &languageCaption, &descriptionText,
             &privacyText, &creditText, &hearOriginalButton, &websiteButton, &sourceBox, &sourceCaption, &beatText,
             &reanalyzeButton, &liveButton})
        addAndMakeVisible(child);

    // Item IDs start at 1, so effect index k has ID k+1; refreshText() relabels by these IDs.
    effectBox.addItemList({"Mosquito", text("Satánico"), "Trap default", "Mosquito mareado", "Cumbia",
                           text("Reggaetón"), "Ultra editado", "Master Tolmar"},
                          1);
    sourceBox.addItemList({"Manual", "Beat"}, 1);
    for (std::size_t i = 0; i < tolmar::noteNames.size(); ++i)
        rootBox.addItem(tolmar::noteNames[i], static_cast<int>(i) + 1);
    for (int i = 0; i < tolmar::languageCount; ++i)
        languageBox.addItem(text(tolmar::languageName(i)), i + 1);
    // Selected silently, so no onChange reaches the processor while the editor is being built.
    effectBox.setSelectedId(1, juce::dontSendNotification);
    rootBox.setSelectedId(1, juce::dontSendNotification);
    languageBox.setSelectedId(1, juce::dontSendNotification);

    hearOriginalButton.setClickingTogglesState(true);
    liveButton.setClickingTogglesState(true);
    websiteButton.onClick = [this] { urlLauncher(juce::URL(TOLMAR_WEBSITE)); };
    effectBox.onChange = [this] {
        // getSelectedItemIndex() is −1 when nothing is selected; the clamp keeps the cast to one
        // of the eight modes, 0 to 7.
        processor.selectMode(static_cast<tolmar::Mode>(std::clamp(effectBox.getSelectedItemIndex(), 0, 7)));
        refreshText();
    };
    sourceBox.onChange = [this] { refreshText(); };
    // The status is refreshed at once instead of waiting for the next timer tick.
    reanalyzeButton.onClick = [this] {
        processor.reanalyzeBeat();
        refreshBeat();
    };
    languageBox.onChange = [this] { refreshText(); };

    setUpTextArea(descriptionText, paletteText);
    setUpTextArea(privacyText, paletteMutedText);
    setUpTextArea(creditText, paletteText);
    setUpTextArea(beatText, paletteMutedText);
    creditText.setJustification(juce::Justification::centred);
    // The button shows only a glyph; refreshText() gives it a translated title and tooltip.
    reanalyzeButton.setButtonText(juce::String::fromUTF8("\xe2\x86\xbb"));
    applyFonts();
    for (auto* box : {&effectBox, &rootBox, &languageBox, &sourceBox})
        box->setWantsKeyboardFocus(true);
    // Fixed identifiers that stay the same whatever the language of the labels.
    effectBox.setComponentID("effect");
    rootBox.setComponentID("root");
    languageBox.setComponentID("language");
    sourceBox.setComponentID("tuning-source");
    beatText.setComponentID("beat-status");
    hearOriginalButton.setComponentID("original");
    websiteButton.setComponentID("website");
    reanalyzeButton.setComponentID("reanalyze");
    liveButton.setComponentID("live");

    setResizable(true, true);
    setResizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    // setSize() lays the children out through resized() before the texts are set below.
    setSize(920, 670);

    // Reads a parameter's current plain value, the choice index, and truncates it to an int.
    const auto rawIndex = [&parameters](const char* id) {
        return static_cast<int>(parameters.getRawParameterValue(id)->load());
    };
    // The source box is set before refreshText(), which reads its index to choose the description
    // and visibility. The effect box follows the processor's effective mode rather than a
    // parameter.
    sourceBox.setSelectedItemIndex(rawIndex(ids::tuningSource), juce::dontSendNotification);
    effectBox.setSelectedItemIndex(static_cast<int>(processor.effectiveMode()), juce::dontSendNotification);
    languageBox.setSelectedItemIndex(rawIndex(ids::language), juce::dontSendNotification);
    rootBox.setSelectedItemIndex(rawIndex(ids::root), juce::dontSendNotification);

    // Texts first, then a first meter reading, then polling at 15 Hz (about every 67 ms).
    refreshText();
    takeMeterLevels();
    startTimerHz(15);
}

TolmarEditor::~TolmarEditor()
{
    // The timer stops first, then the member look-and-feel is detached before the members are
    // destroyed.
    stopTimer();
    setLookAndFeel(nullptr);
}

void TolmarEditor::setUiState(int effectItem, int language)
{
    // Synchronous notification runs the boxes' onChange handlers, so the processor switches mode
    // just as for a user's pick. Out-of-range values are clamped first.
    effectBox.setSelectedItemIndex(std::clamp(effectItem, 0, 7), juce::sendNotificationSync);
    languageBox.setSelectedItemIndex(std::clamp(language, 0, tolmar::languageCount - 1), juce::sendNotificationSync);
    refreshText();
}

void TolmarEditor::timerCallback()
{
    const int mode = static_cast<int>(processor.effectiveMode());
    // Updates only when the mode the processor reports differs from the one on screen, so most
    // ticks skip the relabelling.
    if (mode != shownMode) {
        effectBox.setSelectedItemIndex(mode, juce::dontSendNotification);
        refreshText();
    }
    refreshBeat();
    takeMeterLevels();
    repaint(meterArea);
}

void TolmarEditor::takeMeterLevels()
{
    const auto levels = processor.takeMeterLevels();
    // noNewLevel means no fresh reading, so the last shown level is kept instead of the meter
    // dropping.
    if (levels.input != TolmarProcessor::noNewLevel)
        shownLevels.input = levels.input;
    if (levels.output != TolmarProcessor::noNewLevel)
        shownLevels.output = levels.output;
}

void TolmarEditor::applyFonts()
{
    for (auto* caption : {&effectCaption, &rootCaption, &languageCaption, &sourceCaption})
        caption->setFont(look.body(15.0f));
    descriptionText.setFont({17.0f, false});
    privacyText.setFont({13.0f, false});
    creditText.setFont({18.0f, false});
    beatText.setFont({13.0f, false});
}

void TolmarEditor::refreshText()
{
    // Clamped so that an empty selection (−1) reads as the first effect or language.
    shownMode = std::clamp(effectBox.getSelectedItemIndex(), 0, 7);
    languageIndex = std::clamp(languageBox.getSelectedItemIndex(), 0, tolmar::languageCount - 1);
    const auto& row = tolmar::languageText(languageIndex);

    // Item 3, "Trap default", keeps the text it was added with; the other seven effects are
    // relabelled. The selection is then set again silently.
    effectBox.changeItemText(1, text(row.effectMosquito));
    effectBox.changeItemText(2, text(row.effectSatanic));
    effectBox.changeItemText(4, text(row.effectDizzyMosquito));
    effectBox.changeItemText(5, text(row.effectCumbia));
    effectBox.changeItemText(6, text(row.effectReggaeton));
    effectBox.changeItemText(7, text(row.effectUltraEdited));
    effectBox.changeItemText(8, text(row.effectMaster));
    effectBox.setSelectedItemIndex(shownMode, juce::dontSendNotification);

    effectCaption.setText(text(row.effectLabel), juce::dontSendNotification);
    rootCaption.setText(text(row.rootLabel), juce::dontSendNotification);
    languageCaption.setText(text(row.languageLabel), juce::dontSendNotification);
    effectBox.setTitle(effectCaption.getText());
    rootBox.setTitle(rootCaption.getText());
    languageBox.setTitle(languageCaption.getText());

    const int source = sourceBox.getSelectedItemIndex();
    // Whether the current effect is a tuned mode; this decides whether the source, root, beat
    // status and Live controls are usable.
    const bool tuned = tolmar::isTunedMode(static_cast<tolmar::Mode>(shownMode));
    const bool beatTuning = source == tolmar::beatTuningSource;
    // Trap default (index 2) has its own description when the tuning source is Beat.
    descriptionText.setText(text(beatTuning && shownMode == 2 ? row.descTrapDefaultBeat
                                                              : tolmar::modeDescription(row, shownMode)));

    sourceBox.changeItemText(1, text(row.tuningManual));
    sourceBox.changeItemText(2, text(row.tuningBeat));
    sourceBox.setSelectedItemIndex(source, juce::dontSendNotification);
    sourceCaption.setText(text(row.tuningSourceLabel), juce::dontSendNotification);
    sourceBox.setTitle(sourceCaption.getText());

    reanalyzeButton.setTitle(text(row.analyzeAgain));
    reanalyzeButton.setTooltip(text(row.analyzeAgain));

    // The beat status and the reanalyse button appear only for a tuned mode whose source is Beat.
    sourceBox.setVisible(tuned);
    sourceCaption.setVisible(tuned);
    beatText.setVisible(tuned && beatTuning);
    reanalyzeButton.setVisible(tuned && beatTuning);

    liveButton.setButtonText(text(row.liveLabel));
    liveButton.setTooltip(text(row.liveTooltip));
    // Live stays visible in every mode but can be switched only in tuned modes.
    liveButton.setEnabled(tuned);

    hearOriginalButton.setButtonText(text(row.hearOriginal));
    websiteButton.setButtonText(text(row.visitWebsite));

    // languageIndex was clamped above, so it indexes the per-language notice and credit arrays
    // within range.
    privacyText.setText(text(row.privacyNote) + " " + text(tolmar::languageNotices[languageIndex]));
    creditText.setText(text(tolmar::studioCredits[languageIndex]));
    creditText.setTitle(creditText.getText());
    descriptionText.setTitle(descriptionText.getText());
    privacyText.setTitle(privacyText.getText());

    const auto justification =
        tolmar::isRightToLeft(languageIndex) ? juce::Justification::topRight : juce::Justification::topLeft;
    for (auto* area : {&descriptionText, &privacyText, &beatText})
        area->setJustification(justification);
    for (auto* caption : {&effectCaption, &rootCaption, &languageCaption, &sourceCaption})
        caption->setJustificationType(justification);

    rootBox.setVisible(tuned);
    rootCaption.setVisible(tuned);

    // refreshBeat() needs the new languageIndex, and resized() applies or removes the
    // right-to-left mirroring for the new language.
    refreshBeat();
    resized();
    repaint();
}

void TolmarEditor::refreshBeat()
{
    const auto& row = tolmar::languageText(languageIndex);
    using tolmar::KeyStage;
    // The processor's shared values are each loaded once, so the status is built from a single
    // reading of each.
    const auto stage = tolmar::keyStageFrom(processor.beatStage.load());
    const int key = processor.beatKey.load();

    juce::String status;
    // Built from the estimated-key label, the root's note name, the major or minor word, the
    // signed cents from signedCents() and the locked note.
    if (stage == KeyStage::keyKnown && tolmar::isKey(key)) {
        status << text(row.estimatedKey) << ": " << tolmar::noteNames[static_cast<std::size_t>(tolmar::keyRoot(key))]
               << " " << text(tolmar::keyIsMajor(key) ? row.majorWord : row.minorWord)
               << signedCents(processor.beatCents.load()) << ". " << text(row.beatKeyLocked);
    } else if (stage == KeyStage::analysing) {
        const float progress = processor.beatProgress.load();
        // The progress fraction times 100, truncated: 0.427 shows as 42%.
        status << text(row.beatAnalysing) << " " << juce::String(static_cast<int>(progress * 100.0f)) << "%";
    } else if (stage == KeyStage::noClearKey) {
        status = text(row.beatNoClearKey);
    } else {
        status = text(row.beatHintConnect);
    }

    // Most ticks change nothing; only a new status touches the text area.
    if (status != beatText.getText()) {
        beatText.setText(status);
        beatText.setTitle(status);
    }
}

void TolmarEditor::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const bool wide = width >= wideFromWidth;

    // At 920 px wide: column = 386, usable = 510, full = 534. In the narrow layout the column is a
    // fixed 160.
    const int column = wide ? width * 42 / 100 : 160;
    const int usable = width - column - 24;
    const int full = width - column;

    brandArea = wide ? juce::Rectangle<int>(20, 132, width * 40 / 100 - 25, height - 350)
                     : juce::Rectangle<int>(8, 132, 144, height - 350);
    badgeArea = wide ? juce::Rectangle<int>(24, height - 240, width * 37 / 100 - 20, 88)
                     : juce::Rectangle<int>(24, height - 240, 120, 50);

    // At 920 px the block is 352, so the language box starts at x = 576 and is 320 wide.
    const int languageBlock = std::min(width / 2, 352);
    languageCaption.setBounds(width - languageBlock + 8, 16, languageBlock - 32, 22);
    languageBox.setBounds(width - languageBlock + 8, 40, languageBlock - 32, 40);

    juce::Rectangle<int> stack(column, 140, usable, height - 300);
    // The Live switch sits at the end of the effect's caption row, above the list that picks the tuning style.
    auto effectRow = stack.removeFromTop(24);
    // At usable = 510 the Live switch takes min(170, 140) = 140 px.
    liveButton.setBounds(effectRow.removeFromRight(std::min(usable / 3, 140)));
    effectCaption.setBounds(effectRow);
    effectBox.setBounds(stack.removeFromTop(48));
    stack.removeFromTop(12);
    // Below 638 px the description is 36 high. From 638 it grows with the height (638 gives 36) up
    // to 68 at 670, and stays 68 above that.
    const int descriptionHeight = height < 638 ? 36 : std::min(height, 670) - 602;
    descriptionText.setBounds(stack.removeFromTop(descriptionHeight));

    // At full = 534 the source box is 249 wide, leaving a 12 px gap before the root box.
    const int sourceWidth = std::min(usable, (full - 36) / 2);
    const int gap = std::min(usable - sourceWidth, 12);
    auto captionRow = stack.removeFromTop(24);
    sourceCaption.setBounds(captionRow.removeFromLeft(sourceWidth));
    captionRow.removeFromLeft(gap);
    rootCaption.setBounds(captionRow);
    auto boxRow = stack.removeFromTop(40);
    sourceBox.setBounds(boxRow.removeFromLeft(sourceWidth));
    boxRow.removeFromLeft(gap);
    rootBox.setBounds(boxRow);
    stack.removeFromTop(4);
    auto beatRow = stack.removeFromTop(32);
    // The reanalyse button takes the row's right 40 px, with 8 px before the status text.
    reanalyzeButton.setBounds(beatRow.removeFromRight(std::min(usable, 40)));
    beatRow.removeFromRight(std::min(beatRow.getWidth(), 8));
    beatText.setBounds(beatRow);

    // Meters, privacy note, buttons and credit are placed up from the bottom. The buttons end at H
    // − 78 and the credit starts at H − 46, leaving the band that paint() uses for the footer.
    meterArea = {column, height - 226, usable, 48};
    privacyText.setBounds(column, height - 174, usable, 40);
    // At full = 534 each button is 247 wide, and the second starts 16 px after the first.
    const int buttonWidth = (full - 40) / 2;
    hearOriginalButton.setBounds(column, height - 122, buttonWidth, 44);
    websiteButton.setBounds(column + buttonWidth + 16, height - 122, buttonWidth, 44);
    creditText.setBounds(24, height - 46, width - 48, 40);

    if (tolmar::isRightToLeft(languageIndex)) {
        // Reflects a rectangle about the vertical centre: at width 920, x 386 with width 510
        // (right edge 896) moves to x 24.
        const auto mirrored = [width](juce::Rectangle<int> r) { return r.withX(width - r.getRight()); };
        // The framework's corner resizer is left alone: the framework puts it back bottom-right after every size
        // change, so mirroring it here would only make it jump between corners.
        for (auto* child : getChildren())
            if (dynamic_cast<juce::ResizableCornerComponent*>(child) == nullptr)
                child->setBounds(mirrored(child->getBounds()));
        // These areas are painted rather than children, so they are mirrored separately.
        brandArea = mirrored(brandArea);
        badgeArea = mirrored(badgeArea);
        meterArea = mirrored(meterArea);
    }
}

void TolmarEditor::paint(juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();
    const bool rtl = tolmar::isRightToLeft(languageIndex);
    const auto& row = tolmar::languageText(languageIndex);

    g.fillAll(paletteBackground);

    const auto bounds = getLocalBounds().toFloat();
    g.setColour(paletteFrame);
    g.drawRoundedRectangle(bounds.reduced(2.0f), 8.0f, 3.0f); // reduced() keeps the size at or above 0
    g.setColour(palettePanel);
    g.drawRoundedRectangle(bounds.reduced(5.0f), 6.0f, 1.0f);

    // The title ends 24 pixels before the language block.
    const int titleWidth = width - std::min(width / 2, 352) - 40;
    auto& layer = tolmar::text::textLayer();
    // At width 920 the title is 528 wide; in right-to-left it starts at 368 and ends 24 px before
    // the right edge.
    layer.draw(g, "Tolmar Vez", {width < wideFromWidth ? 36.0f : 46.0f, true},
               juce::Rectangle<int>(rtl ? width - titleWidth - 24 : 24, 24, titleWidth, 62).toFloat(),
               rtl ? juce::Justification::centredRight : juce::Justification::centredLeft, paletteText, 1);

    // Footer: version and format in the band between the buttons (bottom at H - 78) and the credit (top at
    // H - 46), so it never meets either; it stays on the left in every language, like the rule.
    layer.draw(g, footerText(processor), {14.0f, false},
               juce::Rectangle<int>(24, height - 72, std::max(width - 48, 0), 20).toFloat(),
               juce::Justification::centredLeft, paletteMutedText, 1);

    g.setColour(paletteLine);
    // A one-pixel rule under the header, 28 px in from each side and never negative in width.
    g.fillRect(28, 123, std::max(width - 56, 0), 1);

    // Each image is scaled to fit its area, keeping its proportions, and centred.
    g.drawImageWithin(brandImage, brandArea.getX(), brandArea.getY(), brandArea.getWidth(), brandArea.getHeight(),
                      juce::RectanglePlacement::centred, false);
    g.drawImageWithin(badgeImage, badgeArea.getX(), badgeArea.getY(), badgeArea.getWidth(), badgeArea.getHeight(),
                      juce::RectanglePlacement::centred, false);

    // Meters: label column on the left, bar on the right, in every language.
    const int labelWidth = std::min(meterArea.getWidth(), 78);
    const int barX = meterArea.getX() + labelWidth;
    const int barWidth = std::max(meterArea.getWidth() - labelWidth, 0);
    const auto drawMeter = [&](const char* label, float level, int y, int rowHeight) {
        layer.draw(g, text(label), {13.0f, false},
                   juce::Rectangle<int>(meterArea.getX(), y, labelWidth, rowHeight).toFloat(),
                   juce::Justification::centredLeft, paletteMutedText, 1);
        const int barHeight = std::max(rowHeight - 16, 0);
        g.setColour(paletteControl);
        g.fillRect(barX, y + 8, barWidth, barHeight);
        // Linear fraction of the bar; NaN and negative levels draw nothing.
        const float scaled = static_cast<float>(barWidth) * level;
        // With a 432 px bar, level 0.5 fills 216 px and level 2 fills all 432. The 1e9 cap keeps
        // the float-to-int conversion within range for huge or infinite levels.
        const int fill = scaled > 0.0f ? std::min(static_cast<int>(std::min(scaled, 1.0e9f)), barWidth) : 0;
        g.setColour(paletteAccent);
        g.fillRect(barX, y + 8, fill, barHeight);
    };
    // The 48 px meter area gives two 24 px rows, each with an 8 px bar starting 8 px down.
    const int firstRow = std::min(meterArea.getHeight(), 24);
    drawMeter(row.inputLabel, shownLevels.input, meterArea.getY(), firstRow);
    drawMeter(row.outputLabel, shownLevels.output, meterArea.getY() + firstRow,
              std::min(meterArea.getHeight() - firstRow, 24));
}
