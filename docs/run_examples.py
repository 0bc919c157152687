#!/usr/bin/env python3
"""Runs the examples of the README and the docs pages, so that none goes stale.

An example is run when its fence's info string says `run` after the language:

    ```c run          a whole C99 program, built against the build's libraries
    ```cpp run        a whole C++20 program, likewise
    ```python run     a script, with the package of bindings/python and the
                      build's libraries, as an installed copy sees them
    ```sh run         a bash script, with the build's `kelu` first on PATH
    ```sql run        statements for the `sqlite3` shell, on a database in memory
    ```java run       a Java class with main, with the build's kelu_charset.jar
    ```csharp run     a C# program, compiled by Mono's mcs against the build's
                      Kelu.dll and run by mono

Every other block (```sh, ```c, ```sql, ...) is shown only: commands that
build the project, examples for another system or an engine this test does
not start. A block ```output right after a run block (blank lines between are
allowed) is what that example prints, standard output and standard error
together, and must match exactly. `exit=N` after `run` says that the example
ends with status N (default 0).

Each example runs in a folder of its own under --work. In sh and sql
examples, `build/default/` names this build's folder, wherever it is.
Examples of a language whose tools this build lacks are reported and skipped.
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from typing import Dict, List, Optional

FENCE = re.compile(r"^(\s*)(`{3,})(.*)$")
RUNNABLE = ("c", "cpp", "python", "sh", "sql", "java", "csharp")


@dataclass
class Example:
    page: str
    line: int  # of the opening fence, counting from 1
    language: str
    options: Dict[str, str]
    code: str
    output: Optional[str] = None
    output_line: int = 0


@dataclass
class Block:
    line: int
    indent: str
    info: str
    code: str
    end: int  # line of the closing fence


def blocks_of(text: str) -> List[Block]:
    found: List[Block] = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        indent, ticks, info = opening.groups()
        body: List[str] = []
        j = i + 1
        while j < len(lines) and lines[j].strip() != ticks:
            body.append(lines[j][len(indent):] if lines[j].startswith(indent) else lines[j])
            j += 1
        if j == len(lines):
            raise SystemExit(f"unclosed code block at line {i + 1}")
        found.append(Block(i + 1, indent, info.strip(), "\n".join(body) + "\n", j + 1))
        i = j + 1
    return found


def examples_of(page: str, text: str) -> List[Example]:
    found: List[Example] = []
    lines = text.split("\n")
    previous: Optional[Block] = None
    for block in blocks_of(text):
        words = block.info.split()
        if words == ["output"]:
            between = lines[previous.end:block.line - 1] if previous else ["x"]
            if not found or found[-1].line != previous.line or any(s.strip() for s in between):
                raise SystemExit(f"{page}:{block.line}: an output block must follow a run block")
            found[-1].output = block.code
            found[-1].output_line = block.line
        elif len(words) >= 2 and words[1] == "run":
            if words[0] not in RUNNABLE:
                raise SystemExit(f"{page}:{block.line}: cannot run a '{words[0]}' example")
            if block.indent:
                raise SystemExit(f"{page}:{block.line}: a run block must not be indented")
            options = dict(w.split("=", 1) if "=" in w else (w, "") for w in words[2:])
            if set(options) - {"exit"}:
                raise SystemExit(f"{page}:{block.line}: unknown option in '{block.info}'")
            found.append(Example(page, block.line, words[0], options, block.code))
        previous = block
    return found


@dataclass
class Tools:
    args: argparse.Namespace

    def lacks(self, language: str) -> Optional[str]:
        a = self.args
        if language in ("c", "cpp") and not (a.cc and a.cxx and a.libraries):
            return "no compiler or libraries given"
        if language == "python" and not a.python:
            return "no Python interpreter"
        if language == "sh" and not a.kelu:
            return "no kelu converter"
        if language == "sql" and not (a.sqlite3 and a.sqlite_extension):
            return "no sqlite3 shell or SQLite extension"
        if language == "java" and not (a.java and a.javac and a.java_jar):
            return "no JDK or Java binding"
        if language == "csharp" and not (a.mcs and a.mono and a.assembly):
            return "no Mono or .NET assembly"
        return None


def with_build(code: str, build: str) -> str:
    return code.replace("build/default/", build.rstrip("/") + "/")


def run(example: Example, tools: Tools, folder: str) -> subprocess.CompletedProcess:
    a = tools.args
    env = dict(os.environ)
    library_dirs = sorted({os.path.dirname(os.path.abspath(p)) for p in a.libraries})
    env["LD_LIBRARY_PATH"] = os.pathsep.join(library_dirs + [env.get("LD_LIBRARY_PATH", "")])
    both = dict(stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                cwd=folder, timeout=120)
    if example.language in ("c", "cpp"):
        c = example.language == "c"
        source = os.path.join(folder, "example.c" if c else "example.cpp")
        program = os.path.join(folder, "example")
        with open(source, "w", encoding="utf-8") as f:
            f.write(example.code)
        compiler = [a.cc, "-std=c99"] if c else [a.cxx, "-std=c++20"]
        build = subprocess.run(
            compiler + ["-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", a.include, source,
                        "-o", program] + a.libraries
            + [f"-Wl,-rpath,{d}" for d in library_dirs], **both)
        if build.returncode != 0:
            return compile_failure(build)
        return subprocess.run([program], **both)
    if example.language == "python":
        script = os.path.join(folder, "example.py")
        with open(script, "w", encoding="utf-8") as f:
            f.write(example.code)
        env["KELU_TEXT_LIBRARY"] = a.kelu_text
        env["KELU_CODEC_LIBRARY"] = a.kelu_codec
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        # addsitedir reads the package's .pth file, as an installed copy's is read.
        start = ("import runpy, site, sys; site.addsitedir(sys.argv[1]); "
                 "runpy.run_path(sys.argv[2], run_name='__main__')")
        return subprocess.run([a.python, "-c", start, a.python_package, script], **both)
    if example.language == "sh":
        env["PATH"] = os.path.dirname(os.path.abspath(a.kelu)) + os.pathsep + env["PATH"]
        return subprocess.run(["bash", "-c", with_build(example.code, a.build)], **both)
    if example.language == "sql":
        extension = os.path.splitext(os.path.abspath(a.sqlite_extension))[0]
        code = with_build(example.code, a.build)
        code = re.sub(r"^\.load \S+", lambda _: f".load {extension}", code, flags=re.M)
        return subprocess.run([a.sqlite3, "-bail", ":memory:"], input=code, **both)
    if example.language == "java":
        main = re.search(r"public\s+class\s+(\w+)", example.code)
        if not main:
            raise SystemExit(f"{example.page}:{example.line}: a java example needs a public class")
        source = os.path.join(folder, main.group(1) + ".java")
        with open(source, "w", encoding="utf-8") as f:
            f.write(example.code)
        build = subprocess.run([a.javac, "-encoding", "UTF-8", "-Xlint:all", "-Werror",
                                "-cp", a.java_jar, "-d", folder, source], **both)
        if build.returncode != 0:
            return compile_failure(build)
        utf8 = ["-Dfile.encoding=UTF-8", "-Dsun.stdout.encoding=UTF-8",
                "-Dsun.stderr.encoding=UTF-8"]
        return subprocess.run([a.java] + utf8 + ["-cp", a.java_jar + os.pathsep + folder,
                                                 main.group(1)], **both)
    if example.language == "csharp":
        source = os.path.join(folder, "example.cs")
        program = os.path.join(folder, "example.exe")
        with open(source, "w", encoding="utf-8") as f:
            f.write(example.code)
        build = subprocess.run([a.mcs, "-nologo", "-warnaserror", f"-r:{a.assembly}",
                                f"-out:{program}", source], **both)
        if build.returncode != 0:
            return compile_failure(build)
        env["MONO_PATH"] = os.path.dirname(a.assembly)
        return subprocess.run([a.mono, program], **both)
    raise AssertionError(example.language)


def compile_failure(build: subprocess.CompletedProcess) -> subprocess.CompletedProcess:
    build.stdout = "the example does not compile:\n" + build.stdout
    build.returncode = -1000
    return build


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pages", nargs="+",
                        help="Markdown files whose examples to run, or folders of them")
    parser.add_argument("--work", required=True, help="folder for the examples' files")
    parser.add_argument("--build", default="build/default", help="the build's folder")
    parser.add_argument("--include", help="the public headers' folder")
    parser.add_argument("--cc")
    parser.add_argument("--cxx")
    parser.add_argument("--kelu-codec", default="", help="libkelu_codec")
    parser.add_argument("--kelu-text", default="", help="libkelu_text")
    parser.add_argument("--kelu", help="the converter")
    parser.add_argument("--python")
    parser.add_argument("--python-package", help="bindings/python")
    parser.add_argument("--sqlite3", help="the sqlite3 shell")
    parser.add_argument("--sqlite-extension", help="the SQLite extension module")
    parser.add_argument("--java")
    parser.add_argument("--javac")
    parser.add_argument("--java-jar", help="kelu_charset.jar, with its JNI library beside it")
    parser.add_argument("--mcs")
    parser.add_argument("--mono")
    parser.add_argument("--assembly", help="Kelu.dll")
    parser.add_argument("--only", help="run only the examples of pages whose path contains this")
    args = parser.parse_args()
    for name in ("work", "build", "include", "kelu_codec", "kelu_text", "kelu", "python_package",
                 "sqlite_extension", "java_jar", "assembly"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    args.libraries = [p for p in (args.kelu_text, args.kelu_codec) if p]
    tools = Tools(args)

    pages: List[str] = []
    for path in args.pages:
        if os.path.isdir(path):
            pages += sorted(os.path.join(path, n) for n in os.listdir(path) if n.endswith(".md"))
        else:
            pages.append(path)
    examples: List[Example] = []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            examples += examples_of(page, f.read())
    if args.only:
        examples = [e for e in examples if args.only in e.page]
    if not examples:
        print("no runnable examples found")
        return 1

    root = os.path.dirname(os.path.abspath(pages[0]))  # pages are named from the first one's folder
    shutil.rmtree(args.work, ignore_errors=True)
    failures = skipped = 0
    for example in examples:
        where = f"{os.path.relpath(example.page, root)}:{example.line}"
        why = tools.lacks(example.language)
        if why:
            print(f"SKIP {where} ({example.language}): {why}")
            skipped += 1
            continue
        folder = os.path.join(args.work, f"{os.path.basename(example.page)}-{example.line}")
        os.makedirs(folder)
        try:
            result = run(example, tools, folder)
        except subprocess.TimeoutExpired as timeout:
            result = subprocess.CompletedProcess(timeout.cmd, -1001,
                                                 f"timed out after {timeout.timeout} s")
        status = int(example.options.get("exit", "0"))
        problems = []
        if result.returncode != status:
            problems.append(f"exit status {result.returncode}, expected {status}")
        if example.output is not None and result.stdout.rstrip() != example.output.rstrip():
            diff = difflib.unified_diff(example.output.rstrip().split("\n"),
                                        result.stdout.rstrip().split("\n"),
                                        f"shown at line {example.output_line}", "printed",
                                        lineterm="")
            problems.append("output differs:\n" + "\n".join(diff))
        if problems:
            failures += 1
            print(f"FAIL {where} ({example.language}): " + "; ".join(problems))
            if not any(p.startswith("output differs") for p in problems):  # else the diff shows it
                print(result.stdout.rstrip())
        else:
            checked = "output checked" if example.output is not None else "ran"
            print(f"ok   {where} ({example.language}, {checked})")
    ran = len(examples) - skipped
    print(f"{ran - failures} of {ran} examples passed, {skipped} skipped")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
