// kvx-screen-watch: reads the tool's window as a user sees it, for the guest
// test, without a process per look (a process start costs much under
// software emulation).
//
//   kvx-screen-watch window TITLE SECONDS
//       prints the id of the first viewable window whose name contains TITLE
//   kvx-screen-watch wait WINDOW REFERENCE.png SECONDS [options]
//       until the window shows the reference; exit 1 if it did not in time
//   kvx-screen-watch hold WINDOW REFERENCE.png SECONDS [options]
//       exit 0 if the window shows the reference at every look for SECONDS
//   options: --ignore X0,Y0,X1,Y1 (a rectangle left out, repeatable)
//            --save FILE.png (the last capture, on failure)
//
// A pixel matches when no channel differs by more than a small tolerance.

#include <juce_graphics/juce_graphics.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <iostream>

namespace
{
    // A difference of exactly 16 still matches, 17 does not.
    constexpr int tolerance = 16;
    constexpr int lookIntervalMs = 100;

    // Opened once by main, before any of the helpers below is called.
    Display* display = nullptr;

    // Xlib's default handler ends the process on an error. With this one the failing call just
    // returns zero or null, which the helpers check for.
    int ignoreErrors (Display*, XErrorEvent*) { return 0; }

    // Gives an empty string for a property that is absent, unreadable or not made of bytes. The
    // length is counted in 32-bit units, so at most 4096 bytes are read.
    juce::String property (Window w, Atom name)
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        juce::String text;

        if (XGetWindowProperty (
                display, w, name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data)
                == Success
            && data != nullptr && format == 8)
            text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);

        // Xlib may hand out memory even where the format was not the wanted one, so it is freed
        // apart from the test above.
        if (data != nullptr)
            XFree (data);

        return text;
    }

    // The title as a window manager shows it; either property, in any text type.
    juce::String nameOf (Window w)
    {
        const auto name = property (w, XInternAtom (display, "_NET_WM_NAME", False));
        return name.isNotEmpty() ? name : property (w, XA_WM_NAME);
    }

    // Searches depth first and tests a window before its children; 0 means that none was found.
    // The children of a window that does not match, or is not viewable, are still searched.
    // XQueryTree lists siblings from the bottom of the stack to the top, so the lowest match among
    // them wins.
    Window find (Window w, const juce::String& title)
    {
        XWindowAttributes attributes;

        if (XGetWindowAttributes (display, w, &attributes) && attributes.map_state == IsViewable
            && nameOf (w).contains (title))
            return w;

        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        Window found = 0;

        if (XQueryTree (display, w, &root, &parent, &children, &n))
        {
            for (unsigned int i = 0; i < n && found == 0; ++i)
                found = find (children[i], title);

            // The list belongs to the caller at each level of the recursion, and it is null for a
            // window without children.
            if (children != nullptr)
                XFree (children);
        }

        return found;
    }

    // Returns an invalid image when the window has gone or cannot be read, which main treats as a
    // look without a match.
    juce::Image capture (Window w)
    {
        XWindowAttributes attributes;

        if (! XGetWindowAttributes (display, w, &attributes))
            return {};

        // X refuses this for a window that is not viewable or reaches beyond the screen, and the
        // result is then null.
        auto* x =
            XGetImage (display, w, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);

        if (x == nullptr)
            return {};

        // The image is not cleared first, because the loop below writes every pixel.
        juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);

        for (int y = 0; y < attributes.height; ++y)
        {
            for (int px = 0; px < attributes.width; ++px)
            {
                // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, as in the
                // usual 24-bit visuals: 0xFF8000 becomes (255, 128, 0). A display with another
                // layout would give wrong colours.
                const auto p = XGetPixel (x, px, y);
                image.setPixelAt (px,
                                  y,
                                  juce::Colour ((juce::uint8) ((p >> 16) & 0xff),
                                                (juce::uint8) ((p >> 8) & 0xff),
                                                (juce::uint8) (p & 0xff)));
            }
        }

        XDestroyImage (x);
        return image;
    }

    int differingPixels (const juce::Image& a, const juce::Image& b, const juce::Array<juce::Rectangle<int>>& ignored)
    {
        // Images of different size cannot be compared by pixel. The result is one more than the
        // area, 5001 for 100 by 50, so it is never 0 and no real count reaches it.
        if (a.getBounds() != b.getBounds())
            return a.getWidth() * a.getHeight() + 1;

        int n = 0;

        for (int y = 0; y < a.getHeight(); ++y)
        {
            for (int x = 0; x < a.getWidth(); ++x)
            {
                bool skip = false;

                for (auto& r : ignored)
                    skip = skip || r.contains (x, y);

                if (skip)
                    continue;

                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);

                // A pixel counts once, however many of its channels are off.
                if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                    || std::abs (p.getBlue() - q.getBlue()) > tolerance)
                    ++n;
            }
        }

        return n;
    }

    void save (const juce::Image& image, const juce::String& path)
    {
        if (path.isEmpty() || ! image.isValid())
            return;

        juce::File file (path);
        // FileOutputStream appends to a file that exists, so an older picture has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    int usage()
    {
        std::cerr
            << "usage: kvx-screen-watch window TITLE SECONDS\n"
               "       kvx-screen-watch wait|hold WINDOW REFERENCE.png SECONDS [--ignore X0,Y0,X1,Y1]... [--save FILE] [--announce 1]\n";
        // Exit code 2 means that no watching took place; 1 is kept for a window that was not found
        // or did not show the reference.
        return 2;
    }
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 4)
        return usage();

    display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::cerr << "no display\n";
        return 2;
    }

    // Windows may go while we look at them.
    XSetErrorHandler (ignoreErrors);

    const juce::String command (argv[1]);

    if (command == "window")
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) (std::atof (argv[3]) * 1000);

        // The deadline is tested after a look, so even 0 seconds gives one search.
        do
        {
            if (auto w = find (DefaultRootWindow (display), juce::String::fromUTF8 (argv[2])))
            {
                std::cout << w << std::endl;
                return 0;
            }

            juce::Thread::sleep (lookIntervalMs);
        } while (juce::Time::getMillisecondCounter() < deadline);

        return 1;
    }

    if ((command != "wait" && command != "hold") || argc < 5)
        return usage();

    // Base 0 accepts the decimal id that the window command prints as well as a hexadecimal one
    // with 0x.
    const auto window = (Window) std::strtoul (argv[2], nullptr, 0);
    // The conversion drops any alpha channel, so that the reference has the format of a capture.
    const auto reference = juce::ImageFileFormat::loadFrom (juce::File (argv[3])).convertedToFormat (juce::Image::RGB);
    const auto seconds = std::atof (argv[4]);
    juce::Array<juce::Rectangle<int>> ignored;
    juce::String savePath;
    bool announce = false;

    if (! reference.isValid())
    {
        std::cerr << "cannot read " << argv[3] << "\n";
        return 2;
    }

    for (int i = 5; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--ignore")
        {
            auto v = juce::StringArray::fromTokens (value, ",", {});

            if (v.size() != 4)
                return usage();

            // The corners given are both part of the rectangle, while JUCE's right and bottom
            // edges lie outside it: 10,10,19,19 covers 10 by 10 pixels.
            ignored.add (juce::Rectangle<int>::leftTopRightBottom (
                v[0].getIntValue(), v[1].getIntValue(), v[2].getIntValue() + 1, v[3].getIntValue() + 1));
        }
        else if (option == "--save")
        {
            savePath = value;
        }
        else if (option == "--announce")
        {
            announce = value == "1";
        }
        else
        {
            return usage();
        }
    }

    const auto start = juce::Time::getMillisecondCounter();
    const auto deadline = start + (juce::uint32) (seconds * 1000);
    juce::Image last;
    int differing = -1;

    // For a caller that starts watching before it acts.
    if (announce)
        std::cout << "watching" << std::endl;

    // Wait ends well at the first match and hold ends badly at the first mismatch. At the deadline
    // the meaning turns round: wait has failed and hold has succeeded.
    for (;;)
    {
        // Taken before the capture, so the printed clock time is not later than the picture it
        // stands for.
        const auto capturedAt = juce::Time::currentTimeMillis();
        last = capture (window);
        // A failed capture gives -1, which is no match: it ends a hold at once, while a wait goes
        // on looking.
        differing = last.isValid() ? differingPixels (last, reference, ignored) : -1;
        const bool matches = differing == 0;

        if (command == "wait" && matches)
        {
            std::cout << "shown after " << (juce::Time::getMillisecondCounter() - start) << " ms (at " << capturedAt
                      << ")" << std::endl;
            return 0;
        }

        if (command == "hold" && ! matches)
            break;

        // Tested only after a look, so a time of 0 still compares the window once.
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            if (command == "hold")
            {
                std::cout << "held for " << seconds << " s" << std::endl;
                return 0;
            }

            break;
        }

        juce::Thread::sleep (lookIntervalMs);
    }

    // Both commands come here on failure, with the picture and the count of their last look.
    std::cout << (last.isValid() ? juce::String (differing) + " pixels differ" : juce::String ("no capture"))
              << std::endl;
    save (last, savePath);
    return 1;
}
