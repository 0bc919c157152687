package kelu.charset;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Finding the charsets by name, and the native library beside the jar or
 * nowhere, each in a fresh JVM started on a copy of the jar.
 */
class LoadingTest {
    @TempDir
    Path folder;

    @Test
    void namesAndAliases() {
        for (String name : new String[] {"kelu", "KELU", "x-kelu", "X-Kelu"}) {
            assertSame(KeluCharsets.KELU, Charset.forName(name), name);
        }
        assertSame(KeluCharsets.KELU_FOLD, Charset.forName("kelu-fold"));
        assertSame(KeluCharsets.KELU_FOLD, Charset.forName("x-kelu-fold"));
        assertTrue(Charset.availableCharsets().containsKey("kelu-fold"));
        assertTrue(KeluCharsets.KELU.contains(KeluCharsets.KELU_FOLD));
        assertTrue(!KeluCharsets.KELU.contains(StandardCharsets.US_ASCII));
        assertEquals("سلام", new String("سلام".getBytes(KeluCharsets.KELU), KeluCharsets.KELU));
    }

    @Test
    void besideTheJar() throws Exception {
        Path jar = copyJar();
        Files.copy(Path.of(System.getProperty("kelu.jni")), folder.resolve(System.mapLibraryName("kelu_text_jni")));
        Result r = probe(jar, "x-kelu");
        assertEquals(0, r.status, r.output);
        assertTrue(r.output.contains("converted: true, listed: true, charset: kelu [x-kelu]"), r.output);
    }

    // Missing, the library is named with both places looked in, when the
    // charset is asked for, and nothing else is disturbed.
    @Test
    void missingEverywhere() throws Exception {
        Path jar = copyJar();
        Result r = probe(jar, "kelu");
        assertEquals(3, r.status, r.output);
        assertTrue(r.output.contains("listed: false"), r.output);
        assertTrue(r.output.contains("cannot load libkelu_text_jni.so, looked for on java.library.path ("
                + folder.resolve("nothing-here") + "): not there; and beside the jar: "
                + folder.resolve("libkelu_text_jni.so") + " does not exist"), r.output);
    }

    private Path copyJar() throws IOException {
        Path jar = folder.resolve("kelu_charset.jar");
        Files.copy(Path.of(System.getProperty("kelu.jar")), jar, StandardCopyOption.REPLACE_EXISTING);
        return jar;
    }

    private static final class Result {
        int status;
        String output;
    }

    private Result probe(Path jar, String name) throws IOException, InterruptedException {
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        String tests = Path.of(LoadProbe.class.getProtectionDomain().getCodeSource().getLocation().getPath())
                .toString();
        List<String> command = new ArrayList<>(List.of(java,
                "-Djava.library.path=" + folder.resolve("nothing-here"),
                "-cp", jar + File.pathSeparator + tests, "kelu.charset.LoadProbe", name));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().remove("JAVA_TOOL_OPTIONS");
        Process process = builder.start();
        Result r = new Result();
        r.output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        r.status = process.waitFor();
        return r;
    }
}
