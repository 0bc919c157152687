"""What users met with threads, forks, sub-interpreters, forgotten objects and
error handlers. Each case runs in a child interpreter of its own, so a hang
or a crash fails the case instead of stopping the suite."""

import os
import subprocess
import sys
import textwrap
import unittest

import kelu_codec as kc

# Long enough for a loaded machine; a hang is what these bounds catch.
TIMEOUT = 120


def run_child(source: str, timeout: float = TIMEOUT) -> subprocess.CompletedProcess:
    """Runs the source in a new interpreter with this one's environment and
    package; returns the completed process (a timeout is a failure)."""
    code = textwrap.dedent(source)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=timeout, env=dict(os.environ, PYTHONFAULTHANDLER="1"))


class ChildTest(unittest.TestCase):
    def assertChildPasses(self, source: str, expected: str, timeout: float = TIMEOUT) -> None:
        try:
            child = run_child(source, timeout)
        except subprocess.TimeoutExpired as expired:
            self.fail(f"the child hung for {timeout} s:\n{expired.stderr or ''}")
        self.assertEqual((child.returncode, child.stdout.strip()), (0, expected),
                         f"stderr:\n{child.stderr}")


@unittest.skipUnless(hasattr(os, "fork"), "no fork here")
class ForkTest(ChildTest):
    def test_children_forked_while_another_thread_encodes_convert(self):
        # Each child forks while the thread is inside a conversion as often as
        # not; the child converts at once, then exits. A child that has not
        # finished 5 s after its fork counts as hung and is killed.
        self.assertChildPasses("""
            import os, signal, threading, time, warnings
            import kelu_codec
            warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads, 3.12 on
            text = "سلام عليكم " * 200
            stop = False
            def work():
                while not stop:
                    text.encode("kelu").decode("kelu")
            thread = threading.Thread(target=work)
            thread.start()
            hung = failed = 0
            for _ in range(10):
                time.sleep(0.01)
                pid = os.fork()
                if pid == 0:
                    ok = "سلام".encode("kelu").decode("kelu") == "سلام"
                    os._exit(0 if ok else 1)
                deadline = time.monotonic() + 5
                while True:
                    done, status = os.waitpid(pid, os.WNOHANG)
                    if done:
                        failed += not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0)
                        break
                    if time.monotonic() > deadline:
                        os.kill(pid, signal.SIGKILL)
                        os.waitpid(pid, 0)
                        hung += 1
                        break
                    time.sleep(0.005)
            stop = True
            thread.join()
            print(f"hung {hung} failed {failed}")
            """, "hung 0 failed 0")


class ForgottenObjectsTest(ChildTest):
    def test_ten_thousand_forgotten_codecs_change_nothing(self):
        self.assertChildPasses("""
            import gc, warnings
            import kelu_codec
            gc.disable()  # forgotten and not yet collected, as in a busy program
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", ResourceWarning)
                for i in range(10_000):
                    kelu_codec.Codec().encode("a")
            print("a".encode("kelu"), "سلام".encode("kelu").decode("kelu"), kelu_codec.block_count())
            """, "b'a' سلام 0")

    def test_forgotten_incremental_decoders_change_nothing(self):
        self.assertChildPasses("""
            import codecs, gc
            import kelu_codec
            gc.disable()
            for i in range(10_000):
                codecs.getincrementaldecoder("kelu")().decode(b"\\x1c")
            print(b"\\x1c\\x01".decode("kelu") == "\\u0610", kelu_codec.block_count())
            """, "True 0")


class SubInterpreterTest(ChildTest):
    # On 3.11 sub-interpreters are reachable only through the private module
    # _xxsubinterpreters; 3.13 renamed it.
    @unittest.skipUnless(sys.version_info[:2] in ((3, 10), (3, 11), (3, 12)),
                         "_xxsubinterpreters is the 3.10 to 3.12 name")
    def test_four_sub_interpreters_converting_at_once(self):
        for run in range(3):
            with self.subTest(run=run):
                self.assertChildPasses("""
                    import threading
                    import _xxsubinterpreters as interpreters
                    code = '''
                    import time
                    import kelu_codec
                    end = time.monotonic() + 2
                    while time.monotonic() < end:
                        assert "سلام عليكم".encode("kelu").decode("kelu") == "سلام عليكم"
                    '''
                    ids = [interpreters.create() for _ in range(4)]
                    threads = [threading.Thread(target=interpreters.run_string, args=(i, code))
                               for i in ids]
                    for thread in threads:
                        thread.start()
                    for thread in threads:
                        thread.join()
                    for i in ids:
                        interpreters.destroy(i)
                    print("done")
                    """, "done")


class HandlerTest(ChildTest):
    def test_a_handler_that_waits_for_another_thread_using_kelu(self):
        self.assertChildPasses("""
            import codecs, threading
            import kelu_codec
            def waiting(error):
                seen = []
                helper = threading.Thread(target=lambda: seen.append("ب".encode("kelu")))
                helper.start()
                helper.join(30)
                if helper.is_alive():
                    raise SystemExit("the other thread could not convert")
                return "".join("?" for _ in range(error.start, error.end)), error.end
            codecs.register_error("test-waiting", waiting)
            print("aٱٱb".encode("kelu", "test-waiting"))
            """, "b'a??b'")


class HandlerCallsTest(unittest.TestCase):
    """How often the codec goes back to the library while handlers resume
    inside a run: once for the run, not once per character (which rescans
    the run each time: quadratic)."""

    def setUp(self):
        from kelu_codec import _convert
        self.calls = 0
        for name in ("_encode_into", "_encode_into_fast"):
            original = getattr(_convert, name)
            setattr(_convert, name, self.counting(original))
            self.addCleanup(setattr, _convert, name, original)

    def counting(self, function):
        def call(*args):
            self.calls += 1
            return function(*args)
        return call

    def test_a_handler_that_resumes_one_character_on(self):
        import codecs

        def one_at_a_time(error):
            return "?", error.start + 1

        codecs.register_error("test-count-one-at-a-time", one_at_a_time)
        text = "a" + "\U0001F600" * 20_000 + "b"
        self.assertEqual(text.encode("kelu", "test-count-one-at-a-time"),
                         b"a" + b"\x3f" * 20_000 + b"b")
        # The text whole, then from the run on, then after it; and "?".
        self.assertLessEqual(self.calls, 4)

    def test_fold_replace_takes_a_run_at_once(self):
        text = "\U0001F600" * 20_000
        self.assertEqual(text.encode("kelu", "kelu-fold-replace"), b"\x3f" * 20_000)
        handler = kc.fold_replace_errors
        error = UnicodeEncodeError("kelu", text, 0, len(text), "test")
        self.assertEqual(handler(error), ("\u061f" * 20_000, 20_000))
        self.assertLessEqual(self.calls, 2)


if __name__ == "__main__":
    unittest.main()
