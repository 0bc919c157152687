// The tests of the .NET binding, run with Mono against the built kelu_text:
//
//   mono kelu_tests.exe PATH-TO-data/fold.tsv
//
// A small runner of its own (no test framework is needed): every public
// method named Test* of the classes below runs, and a failure names its
// case. With --without-library the program checks, in a process that cannot
// find kelu_text, that each entry point throws DllNotFoundException and the
// process still ends cleanly (the test TestMissingLibrary starts it so).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Text;

class Failure : Exception {
    public Failure(string message) : base(message) {}
}

static class Check {
    public static void True(bool condition, string what) {
        if (!condition) throw new Failure(what);
    }
    public static void Equal<T>(T expected, T actual, string what) {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Failure(String.Format("{0}: expected {1}, got {2}", what, Show(expected),
                                            Show(actual)));
    }
    public static void Bytes(byte[] expected, byte[] actual, string what) {
        if (!expected.SequenceEqual(actual))
            throw new Failure(String.Format("{0}: expected {1}, got {2}", what,
                                            BitConverter.ToString(expected),
                                            BitConverter.ToString(actual)));
    }
    public static T Throws<T>(Action call, string what) where T : Exception {
        try {
            call();
        } catch (T e) {
            return e;
        } catch (Exception e) {
            throw new Failure(String.Format("{0}: expected {1}, got {2}: {3}", what, typeof(T).Name,
                                            e.GetType().Name, e.Message));
        }
        throw new Failure(what + ": no " + typeof(T).Name);
    }
    // Strings shown as code units, so that lone surrogates and marks show.
    static string Show<T>(T value) {
        var s = value as string;
        if (s == null) return value == null ? "null" : value.ToString();
        if (s.Length > 40) s = s.Substring(0, 40) + "...";
        return "\"" + String.Concat(s.Select(c => c < 0x7F && c >= 0x20 ? c.ToString()
                                                                          : String.Format("\\u{0:X4}", (int)c))) +
               "\"";
    }
}

static class Runner {
    public static string FoldTable;

    static int Main(string[] args) {
        if (args.Length == 1 && args[0] == "--without-library") return FaultTests.WithoutLibrary();
        if (args.Length != 1) {
            Console.Error.WriteLine("usage: kelu_tests.exe PATH-TO-data/fold.tsv");
            return 2;
        }
        FoldTable = args[0];
        int failed = 0, run = 0;
        foreach (Type suite in new[] { typeof(FaultTests), typeof(EncodingTests),
                                       typeof(StreamTests), typeof(CodecTests) }) {
            object tests = Activator.CreateInstance(suite);
            foreach (MethodInfo test in suite.GetMethods().Where(m => m.Name.StartsWith("Test"))) {
                ++run;
                try {
                    test.Invoke(tests, null);
                    Console.WriteLine("ok      " + suite.Name + "." + test.Name);
                } catch (Exception e) {
                    Exception cause = e is TargetInvocationException ? e.InnerException : e;
                    Console.WriteLine("FAILED  " + suite.Name + "." + test.Name + ": " + cause.Message);
                    if (!(cause is Failure)) Console.WriteLine(cause);
                    ++failed;
                }
            }
        }
        Console.WriteLine(failed == 0 ? "all {0} tests passed" : "{1} of {0} tests failed", run,
                          failed);
        return failed == 0 ? 0 : 1;
    }
}
