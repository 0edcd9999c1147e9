// The record reader: field conversion tables, then whole input statements
// run by the reader probe on file units, redirected standard input and a
// terminal, checking the values read and the exact report of every fault.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "textio/number_fields.hpp"
#include "textio/reader_probe_run.hpp"

namespace {

using reader_testing::read_report;
using reader_testing::run_probe;
using reader_testing::source;
using textio::error_code;

// ---------------------------------------------------------------------------
// Integer fields

struct integer_case {
  const char* text;
  std::int32_t value;
};

TEST(IntegerField, AcceptedForms) {
  const integer_case cases[] = {
      {"100", 100},
      {"+100", 100},
      {"-100", -100},
      {"0", 0},
      {"-0", 0},
      {"-", 0},  // a sign alone
      {"+", 0},
      {"0000000000000000000000000000042", 42},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"16#64", 100},
      {"16#FF", 255},
      {"16#ff", 255},
      {"16#fF", 255},
      {"#FF", 255},  // base 16 when left out
      {"-#FF", -255},
      {"+16#7FFFFFFF", 2147483647},
      {"-16#80000000", INT32_MIN},
      {"2#101", 5},
      {"8#777", 511},
      {"36#Z", 35},
      {"36#zz", 1295},
      {"10#99", 99},
      {"#", 0},  // no digits
      {"16#", 0},
      {"-16#", 0},
  };
  for (const integer_case& c : cases) {
    std::int32_t value = -7;
    error_code fault = error_code::F6500;
    const std::string text = c.text;
    EXPECT_TRUE(textio::parse_integer_field(text.data(), text.size(), value, fault)) << text;
    EXPECT_EQ(value, c.value) << text;
  }
}

struct fault_case {
  const char* text;
  error_code fault;
};

TEST(IntegerField, Faults) {
  const fault_case cases[] = {
      {"2147483648", error_code::F6100},
      {"-2147483649", error_code::F6100},
      {"99999999999999999999999999", error_code::F6100},
      {"16#FFFFFFFF", error_code::F6100},  // a based value is signed, too
      {"16#80000000", error_code::F6100},
      {"-16#80000001", error_code::F6100},
      {"2#111111111111111111111111111111111", error_code::F6100},
      {"12.5", error_code::F6101},
      {"1e3", error_code::F6101},
      {"1E3", error_code::F6101},
      {"1-", error_code::F6101},
      {"--1", error_code::F6101},
      {"+-1", error_code::F6101},
      {"abc", error_code::F6101},
      {"2#102", error_code::F6101},  // not a digit of the base
      {"16#G", error_code::F6101},
      {"36#z!", error_code::F6101},
      {"16#-5", error_code::F6101},  // a sign only before the base
      {"1x#5", error_code::F6101},
      {"99999999999x", error_code::F6101},  // form before range
      {"16#FFFFFFFFFFFFG", error_code::F6101},
      {"37#1", error_code::F6303},
      {"1#1", error_code::F6303},
      {"0#0", error_code::F6303},
      {"99999999999999999999#1", error_code::F6303},
      {"16#1#2", error_code::F6302},
      {"##", error_code::F6302},
      {"16#FF#", error_code::F6302},
      {"-#1#", error_code::F6302},
      // Read from the left, the first fault decides: a digit that is none
      // of the base before a second "#", a base judged when its "#" is met.
      {"16#G#1", error_code::F6101},
      {"#G#", error_code::F6101},
      {"#(#+.", error_code::F6101},
      {"1.5#2#", error_code::F6101},
      {"99##", error_code::F6303},
      {"99#1#2", error_code::F6303},
      {"0##", error_code::F6303},
      {"1#1#1", error_code::F6303},
      {"40#1#", error_code::F6303},
      {"37#Z", error_code::F6303},  // a digit of no base comes after the base's fault
  };
  for (const fault_case& c : cases) {
    std::int32_t value = -7;
    error_code fault = error_code::F6500;
    const std::string text = c.text;
    EXPECT_FALSE(textio::parse_integer_field(text.data(), text.size(), value, fault)) << text;
    EXPECT_EQ(textio::code_text(fault), std::string(textio::code_text(c.fault))) << text;
    EXPECT_EQ(value, -7) << text;
  }
}

// ---------------------------------------------------------------------------
// Real fields: results compared as bit patterns

struct real_case {
  const char* text;
  std::uint32_t bits;
};

TEST(RealField, AcceptedForms) {
  const real_case cases[] = {
      {"1000", 0x447a0000},
      {"1.0E3", 0x447a0000},
      {"1.0e3", 0x447a0000},
      {"1.0D3", 0x447a0000},
      {"1.0d3", 0x447a0000},
      {"1.0E+3", 0x447a0000},
      {"1.0+3", 0x447a0000},  // sign and digits after the number
      {"10000-1", 0x447a0000},
      {"1.5-3", 0x3ac49ba6},  // 0.0015f
      {"1.5E-3", 0x3ac49ba6},
      {".5", 0x3f000000},
      {"5.", 0x40a00000},
      {"+2.5", 0x40200000},
      {"-2.5", 0xc0200000},
      {"0", 0x00000000},
      {"-0", 0x80000000},
      {"-0.0E-999999", 0x80000000},  // zero has no range
      {"0.000E+99999", 0x00000000},
      {"0.1", 0x3dcccccd},
      {"100.0", 0x42c80000},
      {"0001.2500", 0x3fa00000},
      {"16777217", 0x4b800000},  // a float tie, to even
      {"16777219", 0x4b800002},
      // Rounded to the nearest double (a float tie) and then to even: not
      // the float nearest to the decimal value, which is 1 + 2^-23.
      {"1.000000059604644776257986737988403547205962240695953369140625", 0x3f800000},
      {"3.4028234663852886E+38", 0x7f7fffff},  // the largest float
      {"-3.4028234663852886E+38", 0xff7fffff},
      {"1.17549435E-38", 0x00800000},  // the smallest normal float
      {"1.4E-45", 0x00000001},  // the smallest subnormal float
      {"-1.4E-45", 0x80000001},
      {"7.1E-46", 0x00000001},
      {"7.0E-46", 0x00000000},  // below half the smallest float: zero, no fault
      {"1E-50", 0x00000000},
      {"2.2250738585072014E-308", 0x00000000},  // the smallest normal double
      {"1E-307", 0x00000000},
      {"123456789012345678901234567890", 0x6fc77488},
  };
  for (const real_case& c : cases) {
    float value = -7.0f;
    error_code fault = error_code::F6500;
    const std::string text = c.text;
    EXPECT_TRUE(textio::parse_real_field(text.data(), text.size(), value, fault)) << text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(value), c.bits) << text;
  }
}

TEST(RealField, Faults) {
  const fault_case cases[] = {
      {"abc", error_code::F6103},
      {"1.0E", error_code::F6103},  // an exponent needs a digit
      {"1.0E+", error_code::F6103},
      {"1.0+", error_code::F6103},
      {"1d", error_code::F6103},
      {".", error_code::F6103},
      {"-", error_code::F6103},
      {"+.", error_code::F6103},
      {"E5", error_code::F6103},
      {"1.2.3", error_code::F6103},
      {"1E5.0", error_code::F6103},
      {"1E+-5", error_code::F6103},
      {"1++5", error_code::F6103},
      {"16#FF", error_code::F6103},
      {"0x10", error_code::F6103},
      {"inf", error_code::F6103},
      {"nan", error_code::F6103},
      {"1.5x", error_code::F6103},
      {"3.40282357E+38", error_code::F6104},
      // Rounds to the largest float, but the double is above it.
      {"3.4028234663852890E+38", error_code::F6104},
      {"-3.4028236E+38", error_code::F6104},
      {"1E39", error_code::F6104},
      {"1E308", error_code::F6104},
      {"1E309", error_code::F6104},  // beyond double as well
      {"1E99999999999999999999", error_code::F6104},
      {"1E-308", error_code::F6102},  // a subnormal double
      {"2.2250738585072E-308", error_code::F6102},
      {"4.9E-324", error_code::F6102},
      {"1E-400", error_code::F6102},
      {"-1E-400", error_code::F6102},
      {"1E-99999999999999999999", error_code::F6102},
  };
  for (const fault_case& c : cases) {
    float value = -7.0f;
    error_code fault = error_code::F6500;
    const std::string text = c.text;
    EXPECT_FALSE(textio::parse_real_field(text.data(), text.size(), value, fault)) << text;
    EXPECT_EQ(textio::code_text(fault), std::string(textio::code_text(c.fault))) << text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(value), std::bit_cast<std::uint32_t>(-7.0f)) << text;
  }
}

// ---------------------------------------------------------------------------
// Whole statements, on every kind of source

struct statement_case {
  const char* what;
  std::string input;
  const char* program;  // probe words; "begin" starts a statement on the source
  std::string values;   // what the probe prints, in order
  const char* code;     // the report's code, or null for a normal end
  bool typed = true;    // also run on a terminal
};

std::string many(char c, std::size_t count) { return std::string(count, c); }

// The targets start as -99 and -99.5 (c2c70000): a null value prints them.
const statement_case statement_cases[] = {
    // Value forms and separators
    {"leading blanks", "  100\n", "begin int end", "i=100\n", nullptr},
    {"blank lines first", "\n\n \t\n100\n", "begin int end", "i=100\n", nullptr},
    {"rest of line ignored", "100 200\n300\n", "begin int end begin int end", "i=100\ni=300\n", nullptr},
    {"trailing comma", "100,\n7\n", "begin int end begin int end", "i=100\ni=7\n", nullptr},
    {"tab separates", "5\t6\n", "begin int int end", "i=5\ni=6\n", nullptr},
    {"values across records", "1 2\n3\n", "begin int int int end", "i=1\ni=2\ni=3\n", nullptr},
    {"comma after blanks is one separator", "5 ,7\n", "begin int int end", "i=5\ni=7\n", nullptr},
    {"CR LF records", "100\r\n200\r\n", "begin int end begin int end", "i=100\ni=200\n", nullptr},
    {"CR ends the record", "1\rskipped\n2\n", "begin int end begin int end", "i=1\ni=2\n", nullptr},
    {"real forms", "  1.0D3 1.0+3,1.5-3 .5\n", "begin real real real real end",
     "r=447a0000\nr=447a0000\nr=3ac49ba6\nr=3f000000\n", nullptr},
    {"integer read as real", "1000 xyz\n", "begin real end", "r=447a0000\n", nullptr},
    {"based and signed", "16#64 - #ff\n", "begin int int int end", "i=100\ni=0\ni=255\n", nullptr},
    // Null values
    {"comma alone", ",\n", "begin int end", "i=-99\n", nullptr},
    {"two commas", "5,,7\n", "begin int int int end", "i=5\ni=5\ni=7\n", nullptr},
    {"commas between blanks", "5 , , 7\n", "begin real real real end",
     "r=40a00000\nr=40a00000\nr=40e00000\n", nullptr},
    {"comma after leading blanks", "  ,5\n", "begin int int end", "i=-99\ni=5\n", nullptr},
    // Slash
    {"slash ends the values", "5/7\n", "begin int int int end", "i=5\ni=5\ni=5\n", nullptr},
    {"slash alone", "/\n", "begin real end", "r=c2c70000\n", nullptr},
    {"slash skips its record", "5/ 6\n7\n", "begin int int end begin int end", "i=5\ni=5\ni=7\n", nullptr},
    // Repeat counts
    {"repeated value", "3*7\n9\n", "begin int int int int end", "i=7\ni=7\ni=7\ni=9\n", nullptr},
    {"repeated real", "2*1.5 2\n", "begin real real real end",
     "r=3fc00000\nr=3fc00000\nr=40000000\n", nullptr},
    {"repeated nulls", "2* 8\n", "begin int int int end", "i=-99\ni=-99\ni=8\n", nullptr},
    {"repeated nulls before comma", "2*,8\n", "begin int int int end", "i=-99\ni=-99\ni=8\n", nullptr},
    {"one null", "1* 8\n", "begin int int end", "i=-99\ni=8\n", nullptr},
    {"based repeat count", "16#2*5 6\n", "begin int int int end", "i=5\ni=5\ni=6\n", nullptr},
    {"repeat ends with the statement", "2*5\n9\n", "begin int end begin int end", "i=5\ni=9\n", nullptr},
    {"zero repeat count", "0*5\n", "begin int end", "", "F6502"},
    {"asterisk without count", "*5\n", "begin int end", "", "F6502"},
    // A negative count leaves no repeats: its value is read once.
    {"negative repeat count", "-2*5 6\n", "begin int int end", "i=5\ni=6\n", nullptr},
    {"repeat count -1", "-1*100\n", "begin real end", "r=42c80000\n", nullptr},
    {"negative count of nulls", "-1* 8\n", "begin int int end", "i=-99\ni=8\n", nullptr},
    {"negative count, then a zero one", "-1*5 0*6\n", "begin int int end", "i=5\n", "F6502"},
    {"second repeat count", "2*3*5\n", "begin int end", "", "F6503"},
    {"repeat count beyond range", "3000000000*5\n", "begin int end", "", "F6100"},
    {"repeat count not a number", "x*5\n", "begin int end", "", "F6101"},
    // Record ends and statements
    {"value at record end", "5\n6\n", "begin int end begin int end", "i=5\ni=6\n", nullptr},
    {"statement without values", "skip me\n42\n", "begin end begin int end", "i=42\n", nullptr},
    {"empty first record", "\n42\n", "begin end begin real end", "r=42280000\n", nullptr},
    // A null that ends at a record end leaves the next record to be skipped.
    {"null at record end", "2*\nskipped\n42\n", "begin int end begin int end", "i=-99\ni=42\n", nullptr},
    // Quoted strings and pairs
    {"quoted string", "'abc'\n", "begin int end", "", "F6504"},
    {"double-quoted string", "\"1\"\n", "begin real end", "", "F6504"},
    {"complex pair", "(1.0,2.0)\n", "begin real end", "", "F6504"},
    {"string across records", "'ab\ncd' 5\n", "begin int end", "", "F6504"},
    {"string never closed", "'abc\n", "begin int end", "", "F6501"},
    {"repeated string", "2*'a'\n", "begin int end", "", "F6504"},
    {"quote inside a field", "5'\n", "begin int end", "", "F6101"},
    // Conversion faults
    {"integer with a point", "12.5\n", "begin int end", "", "F6101"},
    {"integer with an exponent", "1e3\n", "begin int end", "", "F6101"},
    {"integer too large", "2147483648\n", "begin int end", "", "F6100"},
    {"second #", "16#1#2\n", "begin int end", "", "F6302"},
    {"base out of range", "37#1\n", "begin int end", "", "F6303"},
    {"letters for a real", "abc\n", "begin real end", "", "F6103"},
    {"exponent without digits", "1.0E\n", "begin real end", "", "F6103"},
    {"real too small for double", "1E-400\n", "begin real end", "", "F6102"},
    {"real too large for float", "1E39\n", "begin real end", "", "F6104"},
    {"value before a fault", "5 abc\n", "begin int real end", "i=5\n", "F6103"},
    // End of input
    {"no input", "", "begin int end", "", "F6501"},
    {"no record to skip", "", "begin end", "", "F6501"},
    {"only blank records", "\n \n\n", "begin real end", "", "F6501"},
    {"one record, two statements", "title\n", "begin end begin real end", "", "F6501"},
    // Without a final line feed, on sources that can end that way
    {"last line without line end", "5", "begin int end", "i=5\n", nullptr, false},
    {"second record without line end", "title\n1.0+3", "begin end begin real end", "r=447a0000\n", nullptr,
     false},
    {"last line ending in a comma", "5,", "begin int end", "i=5\n", nullptr, false},
    {"values run out at the supplied line end", "5,", "begin int int end", "i=5\n", "F6501", false},
    // Long fields are cut to 520 characters (longer than a typed line)
    {"field of 520 characters", many('0', 519) + "7\n", "begin int end", "i=7\n", nullptr, false},
    {"field cut at 520", many('0', 520) + "7\n", "begin int end", "i=0\n", nullptr, false},
    {"exponent cut off", "0.5" + many('0', 600) + "E5\n", "begin real end", "r=3f000000\n", nullptr, false},
};

// The last line of a report is the message, whose wording belongs to the
// report table; everything before it is checked byte for byte.
void expect_outcome(const statement_case& c, source s, const testutil::run_result& r) {
  const std::string where = s == source::file_unit ? reader_testing::input_file : "CON";
  SCOPED_TRACE(std::string(c.what) + " on " + reader_testing::source_name(s));
  EXPECT_EQ(r.out, "");  // reading writes nothing to the console
  if (!c.code) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.values);
    return;
  }
  EXPECT_EQ(r.status, 1);
  const std::string head = c.values + "\r\nrun-time error " + c.code + ": READ(" + where + ")\r\n- ";
  ASSERT_EQ(r.err.substr(0, head.size()), head);
  const std::string message = r.err.substr(head.size());
  ASSERT_GE(message.size(), 3u);
  EXPECT_EQ(message.substr(message.size() - 2), "\r\n");
  EXPECT_EQ(message.find('\n'), message.size() - 1);
}

class Statements : public testing::TestWithParam<source> {};

TEST_P(Statements, Table) {
  const source s = GetParam();
  for (const statement_case& c : statement_cases) {
    if (s == source::terminal && !c.typed) continue;
    // On a terminal, Ctrl-D after the last line is the end of input.
    const std::string input = s == source::terminal ? c.input + "\x04" : c.input;
    expect_outcome(c, s, run_probe(s, c.program, input));
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, Statements,
                         testing::Values(source::file_unit, source::redirected, source::terminal),
                         [](const testing::TestParamInfo<source>& row_info) {
                           return row_info.param == source::file_unit    ? std::string("FileUnit")
                                  : row_info.param == source::redirected ? std::string("Redirected")
                                                                     : std::string("Terminal");
                         });

// ---------------------------------------------------------------------------
// Reports, byte for byte

TEST(ReadReports, ExactText) {
  // End of the parameter file: a missing file is created empty by the opening.
  {
    testutil::run_options o;
    o.dir = testutil::make_temp_dir("reader-missing");
    o.args = {"open:0:Input_Parameters.Input", "unit:0", "end"};
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, read_report("F6501", "Input_Parameters.Input",
                                 "end of file encountered: the second line of the parameter file "
                                 "must hold the Reynolds number (the first is a title)"));
    EXPECT_TRUE(testutil::file_exists(o.dir + "/Input_Parameters.Input"));
  }
  {
    const testutil::run_result r = run_probe(source::redirected, "begin int end", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, read_report("F6501", "CON", "end of file encountered"));
  }
  {
    const testutil::run_result r = run_probe(source::file_unit, "begin end begin real end", "Re\nabc\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, read_report("F6103", reader_testing::input_file, "invalid real"));
  }
  {
    const testutil::run_result r = run_probe(source::terminal, "begin int end", many('1', 131) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, read_report("F6407", "CON", "console input line too long"));
  }
}

// ---------------------------------------------------------------------------
// Source-specific behaviour

TEST(FileUnits, PositionKeptAcrossStatementsAndReopening) {
  testutil::run_options o;
  o.dir = testutil::make_temp_dir("reader-units");
  testutil::write_file(o.dir + "/a.txt", "title line, anything: 'x' / 5*\n  1.0D3, 7\n16#10\n");
  o.args = {"open:0:a.txt", "unit:0", "end",    "unit:0", "real",   "int",    "end",
            "unit:0",       "int",    "end",    "close:0", "open:0:a.txt", "unit:0", "end",
            "unit:0",       "end",    "unit:0", "int",    "end"};
  const testutil::run_result r = testutil::run_program(READER_PROBE, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "r=447a0000\ni=7\ni=16\ni=16\n");
  // Reading leaves the file as it was.
  EXPECT_EQ(testutil::read_file(o.dir + "/a.txt"), "title line, anything: 'x' / 5*\n  1.0D3, 7\n16#10\n");
}

TEST(FileUnits, ReadingAnUnconnectedUnitFails) {
  testutil::run_options o;
  o.dir = testutil::make_temp_dir("reader-unconnected");
  o.args = {"unit:7", "end"};
  const testutil::run_result r = testutil::run_program(READER_PROBE, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("run-time error F6500: READ("), std::string::npos) << r.err;
}

TEST(FileUnits, ReadErrorIsReported) {
  // The process's own memory file refuses a read at address 0.
  testutil::run_options o;
  o.dir = testutil::make_temp_dir("reader-unit-readerror");
  o.args = {"open:0:/proc/self/mem", "unit:0", "int", "end"};
  const testutil::run_result r = testutil::run_program(READER_PROBE, o);
  if (r.err.find("F6500") == std::string::npos && r.err.find("OPEN(") != std::string::npos)
    GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  EXPECT_EQ(r.status, 1);
  const std::string head = "\r\nrun-time error F6500: READ(/proc/self/mem)\r\n- ";
  EXPECT_EQ(r.err.substr(0, head.size()), head);
}

// A line that arrives in pieces is one line: the line end is supplied only
// when the input really ends.
TEST(RedirectedInput, LineInPiecesIsOneValue) {
  const std::string dir = testutil::make_temp_dir("reader-pieces");
  const std::string command = "cd '" + dir + "' && (printf 10; sleep 0.3; printf '0\\n') | '" +
                              READER_PROBE + "' con int end 2> err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testutil::read_file(dir + "/err.txt"), "i=100\n");
}

TEST(RedirectedInput, ReadErrorIsReported) {
  // Standard input opened on a folder: every read fails.
  const std::string dir = testutil::make_temp_dir("reader-readerror");
  const std::string command = "cd '" + dir + "' && '" + READER_PROBE + "' con int end < / 2> err.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string head = "\r\nrun-time error F6500: READ(CON)\r\n- ";
  EXPECT_EQ(testutil::read_file(dir + "/err.txt").substr(0, head.size()), head);
}

// Redirected standard input and file units are read in blocks of 132 bytes:
// a pause command that reads standard input itself gets all the rest.
TEST(BlockReads, PauseCommandGetsWhatTheReaderLeft) {
  const std::string input = "7\ngo\n" + many('x', 127) + "go\n" + many('y', 129) + many('z', 300) + "\n";
  struct block_case {
    const char* what;
    std::string args;  // probe words
    bool from_file;    // standard input redirected from a file, else a pipe
    std::size_t taken;  // bytes the program has read when the command starts
  };
  const block_case cases[] = {
      {"standard input, a pipe", "con int end pause", false, 132},
      {"standard input, a file", "con int end pause", true, 132},
      // The unit is a second opening of the same pipe; the pause then reads
      // one block of its own.
      {"file unit on the same pipe", "open:1:/dev/stdin unit:1 int end close:1 pause", false, 264},
  };
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::run_options o;
    o.dir = testutil::make_temp_dir("reader-blocks");
    const std::string script = o.dir + "/rest.sh";
    testutil::write_file(script, "#!/bin/sh\ncat > rest.txt\n");
    chmod(script.c_str(), 0755);
    o.env = {{"COMSPEC", script}};
    o.timeout_seconds = 600;
    if (c.from_file) {
      testutil::write_file(o.dir + "/in.txt", input);
      o.args = {"-c", "exec '" + std::string(READER_PROBE) + "' " + c.args + " < in.txt"};
    } else {
      o.input = input;
      o.args = reader_testing::split_words(c.args);
    }
    const testutil::run_result r = testutil::run_program(c.from_file ? "/bin/sh" : READER_PROBE, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "i=7\n");
    EXPECT_EQ(testutil::read_file(o.dir + "/rest.txt"), input.substr(c.taken));
  }
}

struct typed_case {
  const char* what;
  std::string typed;
  const char* program;
  std::string values;
  const char* code;
};

TEST(TypedInput, LineBufferAndEndOfInput) {
  const typed_case cases[] = {
      {"130 characters fit", many(' ', 127) + "123\n", "con int end", "i=123\n", nullptr},
      {"131 characters do not", many(' ', 128) + "123\n", "con int end", "", "F6407"},
      {"a long line", many('1', 200) + "\n", "con int end", "", "F6407"},
      {"long line after a short one", "5\n" + many(' ', 140) + "6\n", "con int end con int end", "i=5\n",
       "F6407"},
      {"Ctrl-D at the start of a line", "\x04", "con int end", "", "F6501"},
      {"Ctrl-D after blank lines", "\n\n\x04", "con int end", "", "F6501"},
      {"Ctrl-Z line", "\x16\x1a\n", "con int end", "", "F6501"},  // Ctrl-V makes it a character
      {"line ending in Ctrl-Z", "100\x16\x1a\n", "con int end", "", "F6501"},
      {"Ctrl-Z inside a line is a character", "1\x16\x1a 5\n", "con int end", "", "F6101"},
      // A carriage return before the line feed belongs to the line end.
      {"130 characters and CR LF fit", many(' ', 129) + "4\x16\r\n", "con int end", "i=4\n", nullptr},
      {"131 characters and CR LF do not", many(' ', 130) + "4\x16\r\n", "con int end", "", "F6407"},
      {"Ctrl-Z before CR LF", "4\x16\x1a\x16\r\n", "con int end", "", "F6501"},
      {"CR alone ends the value", "4\x16\r\n3\n", "con int end con int end", "i=4\ni=3\n", nullptr},
      // A read that brings no line feed (Ctrl-D after characters) ends the line.
      {"Ctrl-D ends a line", "4\x04" "3\n", "con int end con int end", "i=4\ni=3\n", nullptr},
      {"Ctrl-D twice", "4\x04\x04", "con int end con int end", "i=4\n", "F6501"},
      {"Ctrl-D ends a line of 131", many(' ', 130) + "4\x04", "con int end", "", "F6407"},
      {"Ctrl-D ends a line of 130", many(' ', 129) + "4\x04", "con int end", "i=4\n", nullptr},
      {"Ctrl-D after Ctrl-Z", "4\x16\x1a\x04", "con int end", "", "F6501"},
      {"Ctrl-D inside a statement", "1\x04" "2\n", "con int int end", "i=1\ni=2\n", nullptr},
      {"rest of a typed line discarded", "100 200 'x\n300\n", "con int end con int end", "i=100\ni=300\n",
       nullptr},
      {"statement without values takes a line", "ignored\n7\n", "con end con int end", "i=7\n", nullptr},
      {"null at line end takes the next line", "2*\nskipped\n42\n", "con int end con int end",
       "i=-99\ni=42\n", nullptr},
  };
  for (const typed_case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::run_options o;
    o.dir = testutil::make_temp_dir("reader-typed");
    o.pty = true;
    o.input = c.typed;
    o.args = reader_testing::split_words(c.program);
    o.timeout_seconds = 600;
    const testutil::run_result r = testutil::run_program(READER_PROBE, o);
    if (!c.code) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, c.values);
    } else {
      EXPECT_EQ(r.status, 1);
      const std::string head = c.values + "\r\nrun-time error " + c.code + ": READ(CON)\r\n- ";
      EXPECT_EQ(r.err.substr(0, head.size()), head);
    }
  }
}

}  // namespace
