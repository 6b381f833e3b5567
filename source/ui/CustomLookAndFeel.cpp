/*
 * Draws buttons as rounded, glossy shapes that can join their neighbours, and progress bars as a
 * shaded fill with text on top. The button entry point turns the connected sides into insets and
 * flat edges, then leaves the shape and colours to drawBackground. Nothing is kept between calls:
 * each result depends on the arguments and the component passed in.
 */
#include "ui/CustomLookAndFeel.h"

//==============================================================================
void BtnLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                           juce::Button& button,
                                           const juce::Colour& backgroundColour,
                                           bool /*isMouseOverButton*/,
                                           bool isButtonDown)
{
    const auto onLeft = button.isConnectedOnLeft();
    const auto onRight = button.isConnectedOnRight();
    const auto onTop = button.isConnectedOnTop();
    const auto onBottom = button.isConnectedOnBottom();

    // A connected side runs to the edge so that neighbours' outlines meet.
    const auto indentL = onLeft ? 0.1f : 0.5f;
    const auto indentR = onRight ? 0.1f : 0.5f;
    const auto indentT = onTop ? 0.1f : 0.5f;
    const auto indentB = onBottom ? 0.1f : 0.5f;

    // An unconnected button 100 wide gets an outline from 0.5 to 99.5, so the 1 px stroke centred
    // on it covers whole pixels and stays inside the component. The corner size of -1 asks for
    // fully rounded ends.
    drawBackground (g,
                    indentL,
                    indentT,
                    (float) button.getWidth() - indentL - indentR,
                    (float) button.getHeight() - indentT - indentB,
                    backgroundColour,
                    1.0f,
                    -1.0f,
                    onLeft,
                    onRight,
                    onTop,
                    onBottom,
                    isButtonDown);
}

void BtnLookAndFeel::drawBackground (juce::Graphics& g,
                                     float x,
                                     float y,
                                     float width,
                                     float height,
                                     const juce::Colour& colour,
                                     float outlineThickness,
                                     float cornerSize,
                                     bool flatOnLeft,
                                     bool flatOnRight,
                                     bool flatOnTop,
                                     bool flatOnBottom,
                                     bool isButtonDown)
{
    if (width <= outlineThickness || height <= outlineThickness)
        return;

    // A negative corner size means half the shorter side: a 99 by 23 shape gets a radius of 11.5,
    // which makes its ends semicircles.
    const auto c = cornerSize < 0.0f ? juce::jmin (width * 0.5f, height * 0.5f) : cornerSize;
    const auto d = c * 2.0f;
    const auto r = x + width;
    const auto b = y + height;
    constexpr auto pi = juce::MathConstants<float>::pi;

    juce::Path outline;

    // The path runs clockwise from the top left. A corner is square as soon as either side that
    // meets there is flat, so a button connected only on its left loses both left corners'
    // rounding and keeps the right ones.
    if (flatOnLeft || flatOnTop)
    {
        outline.startNewSubPath (x, y);
    }
    else
    {
        outline.startNewSubPath (x, y + c);
        // JUCE measures arc angles clockwise from the top, so 1.5 pi is the left side and 2 pi the
        // top. Each arc takes the square of side d in its corner and joins on to the path so far.
        outline.addArc (x, y, d, d, pi * 1.5f, pi * 2.0f);
    }

    if (flatOnRight || flatOnTop)
    {
        outline.lineTo (r, y);
    }
    else
    {
        outline.lineTo (r - c, y);
        outline.addArc (r - d, y, d, d, 0.0f, pi * 0.5f);
    }

    if (flatOnRight || flatOnBottom)
    {
        outline.lineTo (r, b);
    }
    else
    {
        outline.lineTo (r, b - c);
        outline.addArc (r - d, b - d, d, d, pi * 0.5f, pi);
    }

    if (flatOnLeft || flatOnBottom)
    {
        outline.lineTo (x, b);
    }
    else
    {
        outline.lineTo (x + c, b);
        outline.addArc (x, b - d, d, d, pi, pi * 1.5f);
    }

    outline.closeSubPath();

    // The pressed colours are fixed; only the released look takes its middle band from the
    // button's colour.
    const auto top = isButtonDown ? juce::Colour (0xFFB9C8F0) : juce::Colours::white;
    const auto middle = isButtonDown ? juce::Colour (0xFF529CE7) : colour.darker (0.2f);
    const auto bottom = isButtonDown ? juce::Colour (0xFF8CDEFD) : juce::Colours::white;

    // Both ends share the same x, so the colour changes only from top to bottom, with the middle
    // colour halfway down.
    juce::ColourGradient body (top, 0.0f, y, bottom, 0.0f, b, false);
    body.addColour (0.5, middle);

    g.setGradientFill (body);
    g.fillPath (outline);

    // Stroked after the fill so that the inner half of the line is not painted over. Mitred joints
    // keep the square corners sharp.
    g.setColour (colour.darker (0.7f));
    g.strokePath (outline,
                  juce::PathStrokeType (outlineThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
void ProgressLookAndFeel::drawProgressBar (juce::Graphics& g,
                                           juce::ProgressBar& bar,
                                           int width,
                                           int height,
                                           double progress,
                                           const juce::String& textToShow)
{
    g.setColour (bar.findColour (juce::ProgressBar::backgroundColourId));
    g.fillRect (0, 0, width, height);

    // Leaves a 2 px margin at each end: at width 204 the track is 200, and a progress of 0.5 fills
    // 100. Progress below 0 or above 1 is held to an empty or full track. The inner jmax keeps the
    // upper limit from going below the lower one when the bar is narrower than 4 px.
    const auto trackWidth = (double) (width - 4);
    const auto filled = (float) juce::jlimit (0.0, juce::jmax (0.0, trackWidth), progress * trackWidth);

    if (filled > 0.0f)
    {
        juce::ColourGradient fill (
            juce::Colour (0xFFA7A7A7), 2.0f, 2.0f, juce::Colour (0xFF6C6C6C), 2.0f, (float) (height - 4), false);
        fill.addColour (0.5, juce::Colour (0xFF646464));

        g.setGradientFill (fill);
        g.fillRect (juce::Rectangle<float> (2.0f, 2.0f, filled, (float) (height - 4)));
    }

    if (textToShow.isNotEmpty())
    {
        // Drawn last so that the text lies over both track and fill. Its font follows the bar, 16
        // for a height of 20, and the final false turns off the ellipsis for text that is too
        // long.
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font ((float) height * 0.8f));
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
