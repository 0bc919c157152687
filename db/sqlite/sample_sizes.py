"""Stores a sample table of short Arabic sentences as UTF-8 TEXT and through
kelu_encode, and prints both sizes.

    /usr/bin/python3 db/sqlite/sample_sizes.py build/default/db/sqlite/kelu_codec

The sentences (300 of about 120 characters, from a fixed seed) are made of
common words, some with harakat, with Arabic punctuation and a few numbers.
"""

import random
import sqlite3
import sys

WORDS = (
    "في من على إلى عن مع هذا هذه الذي التي كان كانت يكون قال قالت بعد قبل عند حتى ثم "
    "كل بين أن إن لا لم لن ما هو هي نحن هم الله الناس اليوم العام الوقت البيت المدينة "
    "المدرسة الكتاب الطالب المعلم الطريق العمل الحياة الماء السماء الأرض الشمس القمر "
    "الليل النهار الصباح المساء الخبر الرسالة الاسم العنوان السوق الباب الصديق الأسرة "
    "جميل كبير صغير جديد قديم طويل قصير سريع كثير قليل يكتب يقرأ يذهب يعود يعمل يسكن "
    "وَقَالَ كِتَابٌ عِلْمٌ مَدْرَسَةٌ السَّلَامُ"
).split()


def sentences(count, seed=1):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        words = []
        while sum(len(w) + 1 for w in words) < 115:
            words.append(rng.choice(WORDS))
            if rng.random() < 0.04:
                words.append(str(rng.randrange(1, 2000)))
            if rng.random() < 0.08:
                words[-1] += "،"
        out.append(" ".join(words) + rng.choice((".", ".", "؟", "!")))
    return out


def main():
    con = sqlite3.connect(":memory:")
    con.enable_load_extension(True)
    con.load_extension(sys.argv[1])
    con.execute("CREATE TABLE messages (body TEXT, compact BLOB)")
    con.executemany("INSERT INTO messages VALUES (?1, kelu_encode(?1))",
                    [(s,) for s in sentences(300)])
    count, characters, utf8, encoded, same = con.execute(
        "SELECT count(*), sum(length(body)), sum(length(CAST(body AS BLOB))), "
        "sum(length(compact)), sum(kelu_decode(compact) = body) FROM messages").fetchone()
    assert same == count
    print(f"{count} values, {characters} characters: {utf8} bytes as UTF-8, "
          f"{encoded} bytes encoded ({100 * encoded / utf8:.1f}%)")


if __name__ == "__main__":
    main()
