package kelu.charset;

import java.nio.charset.Charset;

/**
 * Run in a fresh JVM by LoadingTest and by the installed-jar test: finds
 * the charset by name, converts one line, and prints what happened. Exit
 * status 0 when it converted, 3 when the charset could not be had.
 */
public final class LoadProbe {
    private LoadProbe() {}

    public static void main(String[] args) {
        // Other charsets must work whatever becomes of ours.
        boolean listed = Charset.availableCharsets().containsKey("kelu");
        Charset.forName("UTF-8");
        try {
            Charset cs = Charset.forName(args.length > 0 ? args[0] : "kelu");
            String text = "سلام؟ abc";
            String back = new String(text.getBytes(cs), cs);
            System.out.println("converted: " + back.equals(text) + ", listed: " + listed
                    + ", charset: " + cs.name() + " " + cs.aliases());
            System.exit(back.equals(text) ? 0 : 1);
        } catch (UnsatisfiedLinkError e) {
            System.out.println("listed: " + listed);
            System.out.println(e.getMessage());
            System.exit(3);
        }
    }
}
