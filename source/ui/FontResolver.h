#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
/** Turns a font name of the text tables into a family installed here that
    holds the glyphs of the given language, through the platform's font
    substitution (fontconfig on Linux). Results are cached per name and
    language.

    The family returned is one JUCE loads by name: a family that JUCE's own
    font scan skipped (font collections such as the CJK .ttc files) is added
    to JUCE's font list first. Call it on the message thread, like all of
    JUCE's font handling.
*/
struct FontResolver
{
    /** languageIndex is the tables' language index (0 English ... 11 Japanese). */
    static juce::String resolve (const juce::String& tableFontName, int languageIndex);

    /** Limits JUCE's font list to the fonts this process resolves: JUCE
        otherwise opens every font file of the system at its first text, the
        largest part of the start-up. The system's default sans-serif regular
        and bold files are shown to it too, so text in the default font still
        draws.

        Call it at the start of main, before any thread runs (it sets an
        environment variable) and before any text is drawn or measured. A
        JUCE_FONT_PATH set by the user is left as it is, and so is the full
        scan when the private folder cannot be made.

        The default fonts are looked up on a thread of its own, as the font
        service's start takes longer than the rest of the fonts' work at
        start-up and can run while the framework connects to the display.
        JUCE's font list must not be made before waitForDefaultFonts() has
        returned; resolve() waits itself.
    */
    static void scanOnlyResolvedFonts();

    /** Returns once the default fonts that scanOnlyResolvedFonts looks up are
        shown to JUCE. Call it before text is drawn or measured in a process
        where resolve() may not come first. */
    static void waitForDefaultFonts();

    /** The files of a family that JUCE is shown: one set (Type 1 or
        OpenType), and of each style only the newest release installed. */
    static juce::StringArray filesShownFor (const juce::String& family);
};
