#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's dark, neon-green style: the palette every part of the editor paints with, the
    default colours of the standard widgets, and the drawing of buttons, combo boxes and sliders.

    It keeps no state of its own: what it draws depends only on the arguments, the control's
    colours and these component properties, read at the moment of painting:
    - buttons: "roundedPill" (present: pill corners on translucent buttons), "strokeColour"
      (ARGB integer: outline of a transparent ghost button), "fontSize" (caption height);
    - sliders: "centerArc" (bool: value drawn from the middle, pan-style text on knobs),
      "reverseArc" (bool: knob arc drawn from the value to the end).

    Every text of the window uses windowFont(), so the window draws the same on every machine. */
class VarelleLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VarelleLookAndFeel();

    // Palette. Several share a value; they are still separate names.
    inline static const juce::Colour kBgTop          { 0xFF2A2A36 };
    inline static const juce::Colour kBgMid          { 0xFF222230 };
    inline static const juce::Colour kBg             { 0xFF1A1A26 };
    inline static const juce::Colour kBgLight        { 0xFF282834 };
    inline static const juce::Colour kAccent         { 0xFF00FF94 };
    inline static const juce::Colour kAccentBright   { 0xFF66FFBA };
    inline static const juce::Colour kAccentDim      { 0xFF009960 };
    inline static const juce::Colour kCyan           { 0xFF00F0FF };
    inline static const juce::Colour kPurple         { 0xFFC084FC };
    inline static const juce::Colour kGreen          { 0xFF00FF94 };
    inline static const juce::Colour kAmber          { 0xFFFFB800 };
    inline static const juce::Colour kKnobBody       { 0xFF2A2A2A };
    inline static const juce::Colour kKnobEdge       { 0xFF3E3E3E };
    inline static const juce::Colour kKnobShadow     { 0xFF141414 };
    inline static const juce::Colour kTextWhite      { 0xFFCCCCCC };
    inline static const juce::Colour kTextDim        { 0xFF5A5A5A };
    inline static const juce::Colour kTextSecondary  { 0xFFA6A6A6 };
    inline static const juce::Colour kPanelBorder    { 0xFF2A2A2A };
    inline static const juce::Colour kButtonOff      { 0xFF3A3A3A };
    inline static const juce::Colour kButtonOn       { 0xFF00FF94 };
    inline static const juce::Colour kSelectBg       { 0xFF141414 };
    inline static const juce::Colour kSelectBorder   { 0xFF282828 };

    /** Opaque white with this alpha byte (written white·aa in colour tables). */
    static juce::Colour whiteAt (int alpha);

    /** The typeface the window draws every text in. Linux picks its default sans-serif from
        whatever fonts a machine has, so the window names this one (Debian's fonts-dejavu-core)
        and falls back to the default sans-serif only where it is missing. */
    static constexpr const char* kTypefaceName = "DejaVu Sans";

    /** A font of the window's typeface at this height, regular or bold. */
    static juce::Font windowFont (float height, bool bold = false);

    /** Caption height and weight of a text button: the "fontSize" property if present, else
        0.42 x height within 9 to 11; bold up to 22 pixels high, regular above. */
    struct CaptionStyle
    {
        float height;
        bool bold;
    };
    static CaptionStyle buttonCaptionStyle (const juce::Button&);

    /** Geometry of a rotary knob drawn into the box (x, y, width, height). */
    struct KnobGeometry
    {
        float diameter;      // D: the smaller side of the box less 4
        float centreX, centreY;
        float arcRadius;     // R = 0.48 D
        float knobRadius;    // r = 0.7 R
        float trackStroke;   // 3 above D = 48, else 1.5
        float valueStroke;   // 3.5 above D = 48, else 2
        float textHeight;    // 10 above D = 40, else 8
    };
    static KnobGeometry knobGeometry (int x, int y, int width, int height);

    /** The text in a knob's centre when the slider has no value-to-text function: whole numbers
        over ranges above 100, one decimal over ranges above 2, else a percentage; with
        centreArc, a pan position ("C", "50L", "50R"). */
    static juce::String knobValueText (double value, double minimum, double maximum, bool centreArc);

    /** The text in this knob's centre: its value-to-text function, else knobValueText. */
    static juce::String knobValueText (const juce::Slider&);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarelleLookAndFeel)
};
