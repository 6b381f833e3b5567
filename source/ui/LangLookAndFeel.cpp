/*
 * Draws language names, in a closed combo box and in its popup, with fonts that have their glyphs.
 * The displayed text is matched against the loader's language names; the index found yields the
 * table's font name, which FontResolver turns into an installed family and FontScale into a height
 * correction. Text that is no language name, or a loader that does not exist, gives an empty
 * family, and the ordinary font stays.
 */
#include "ui/CustomLookAndFeel.h"

#include "ui/FontResolver.h"
#include "ui/FontScale.h"
#include "resources/Loader.h"

//==============================================================================
namespace
{
    // The table's font name of the language whose name this is, or empty.
    juce::String tableFontOfLanguageName (const juce::String& name)
    {
        // Gives the unresolved name, as FontScale looks up the named typeface's height by it.
        if (auto* loader = TxtLoader::getInstance())
            for (uint32_t i = 0; i < (uint32_t) numLanguages; ++i)
                if (name.equalsIgnoreCase (loader->getLang (i)))
                    return loader->getFont (i);

        return {};
    }

    // The font in the language's own family, its em that of the named
    // typeface at the given font's height.
    juce::Font inOwnFamily (juce::Font font, const juce::String& name, const juce::String& family)
    {
        // font is a copy, so the caller's stays as it was. Passing a result in again would scale
        // it twice.
        font.setTypefaceName (family);
        font.setHeight (font.getHeight()
                        * FontScale::factor (tableFontOfLanguageName (name), family, font.getStyleFlags()));
        return font;
    }
} // namespace

juce::String LangLookAndFeel::familyOfLanguageName (const juce::String& name)
{
    // The loop index is both the loader's language number and the index by which resolve() picks
    // the glyphs to look for, so the two must keep the same order.
    if (auto* loader = TxtLoader::getInstance())
        for (uint32_t i = 0; i < (uint32_t) numLanguages; ++i)
            if (name.equalsIgnoreCase (loader->getLang (i)))
                return FontResolver::resolve (loader->getFont (i), (int) i);

    return {};
}

juce::Font LangLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    auto font = juce::LookAndFeel_V4::getComboBoxFont (box);
    const auto family = familyOfLanguageName (box.getText());

    return family.isNotEmpty() ? inOwnFamily (font, box.getText(), family) : font;
}

void LangLookAndFeel::drawPopupMenuItem (juce::Graphics& g,
                                         const juce::Rectangle<int>& area,
                                         bool isSeparator,
                                         bool isActive,
                                         bool isHighlighted,
                                         bool isTicked,
                                         bool hasSubMenu,
                                         const juce::String& text,
                                         const juce::String& shortcutKeyText,
                                         const juce::Drawable* icon,
                                         const juce::Colour* textColour)
{
    // Undoes the origin, colour, opacity and font on leaving, the early return for separators
    // included.
    const juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (area.getPosition());

    const auto w = area.getWidth();
    const auto h = area.getHeight();
    const auto hh = (float) h / 2.0f;

    if (isSeparator)
    {
        // A faint dark line with a faint light one a pixel below it makes the separator look
        // engraved.
        g.setColour (juce::Colour (0x33000000));
        g.drawLine (5.5f, hh, (float) w - 5.5f, hh);
        g.setColour (juce::Colour (0x66FFFFFF));
        g.drawLine (5.5f, hh + 1.0f, (float) w - 5.5f, hh + 1.0f);
        return;
    }

    const auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);

    if (isHighlighted)
    {
        g.setColour (juce::Colour (0xFF000040));
        g.fillRect (1, 1, w - 2, h - 2);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (colour);
    }

    // Must follow the setColour calls above, since a new colour would replace the dimmed one.
    if (! isActive)
        g.setOpacity (0.3f);

    // Each language name is drawn in its own language's font. JUCE on Linux
    // finds missing glyphs only in the fallback font, so the family is both
    // the item's typeface and, for this item only, the fallback.
    const auto savedFallback = juce::Font::getFallbackFontName();
    const auto itemFamily = familyOfLanguageName (text);

    if (itemFamily.isNotEmpty())
        juce::Font::setFallbackFontName (itemFamily);

    // The cap comes before the scaling, so it limits the em and not the substitute's taller ascent
    // plus descent. With h = 26 the cap is 20, and a factor of 1.25 then gives 25.
    auto font = getPopupMenuFont();

    if (font.getHeight() > (float) h / 1.3f)
        font.setHeight ((float) h / 1.3f);

    if (itemFamily.isNotEmpty())
        font = inOwnFamily (font, text, itemFamily);

    g.setFont (font);

    // Kept free for the icon or tick even when there is neither, so the names line up: h = 20
    // gives 25 pixels.
    const auto leftBorder = (h * 5) / 4;

    if (icon != nullptr)
    {
        icon->drawWithin (
            g,
            juce::Rectangle<int> (2, 1, leftBorder - 4, h - 2).toFloat(),
            juce::RectanglePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize),
            1.0f);
    }
    else if (isTicked)
    {
        // The tick is fitted, with its proportions kept, into a box as tall as the font's ascent
        // and centred on the row.
        const auto tick = getTickShape (1.0f);
        const auto ascent = font.getAscent();

        g.fillPath (
            tick,
            tick.getTransformToScaleToFit (
                2.0f, hh - ascent / 2.0f, (float) (leftBorder - 4), ascent, true, juce::Justification::centred));
    }

    // One line, squeezed to no less than 70% of its width before the text is shortened.
    g.drawFittedText (text, leftBorder, 0, w - 4 - leftBorder, h, juce::Justification::centredLeft, 1, 0.7f);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);

        g.drawText (shortcutKeyText, leftBorder, 0, w - 8 - leftBorder, h, juce::Justification::centredRight, true);
    }

    if (hasSubMenu)
    {
        // Measured from the menu font, not the item's, so a substitute family does not change the
        // arrow's size.
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = (float) w - 0.6f * (float) h;

        juce::Path arrow;
        arrow.addTriangle (x, hh - arrowH / 2.0f, x, hh + arrowH / 2.0f, x + 0.6f * arrowH, hh);
        g.fillPath (arrow);
    }

    // The fallback name is shared by the whole process; left set, it would affect text drawn
    // elsewhere. The separator's return comes before it is changed.
    juce::Font::setFallbackFontName (savedFallback);
}
