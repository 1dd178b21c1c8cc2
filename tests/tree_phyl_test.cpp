// Phyl tree files: reading, writing back, leaf order, names, the traversal
// lists of small trees and the refusal of malformed files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tree/PhylTree.h"

namespace {

// The stream is closed here whether the read succeeds or fails, so callers only look at the
// returned verdict. A null why is passed on as it is, for tests that do not look at the reason.
bool Read(PhylTree& tree, const std::string& text, std::string* why = nullptr) {
  FILE* f = tamsel_test::TextStream(text);
  bool ok = tree.ReadPhylChecked(f, why);
  fclose(f);
  return ok;
}

// WriteToPhyl needs a FILE*, so Captured supplies one to the lambda and hands back what was
// written as a string. That string can be compared with kExample or fed to Read again.
std::string Written(PhylTree& tree) {
  return tamsel_test::Captured([&](FILE* f) { tree.WriteToPhyl(f); });
}

// Copies n entries out of a raw tree array, so that a whole list is compared and printed at once.
// The array must hold at least n entries, which is why tests assert a successful read first.
std::vector<unsigned> List(const unsigned* p, unsigned n) { return std::vector<unsigned>(p, p + n); }

// Expected output as well as input: several tests read a differently laid out file and require
// WriteToPhyl to produce exactly this text.
const std::string kExample = tamsel_test::ThreeLeafTree();

}  // namespace

// Node indices count from 0 while file IDs count from 1, so ID 1 is index 0 and the leaves with
// IDs 3, 4 and 5 are indices 2, 3 and 4.
TEST(TreePhyl, ExampleReadsAndWritesBackByteForByte) {
  PhylTree tree;
  std::string why;
  ASSERT_TRUE(Read(tree, kExample, &why)) << why;
  EXPECT_EQ(tree.noNodes, 5u);
  EXPECT_EQ(tree.noLeaves, 3u);
  EXPECT_EQ(tree.firstChild[0], 1u);
  EXPECT_EQ(tree.secondChild[0], 4u);
  EXPECT_EQ(tree.firstChild[1], 2u);
  EXPECT_EQ(tree.secondChild[1], 3u);
  // The root has no parent, which is marked by the value noNodes, here 5, an index one past the
  // last node.
  EXPECT_EQ(tree.parent[0], 5u);
  // A branch length is the parent's age minus the child's, divided by 1000: (1000 - 400) / 1000 =
  // 0.6 for node 1, and (1000 - 0) / 1000 = 1.0 for leaf 4 directly under the root.
  EXPECT_DOUBLE_EQ(tree.branchLength[1], 0.6);
  EXPECT_DOUBLE_EQ(tree.branchLength[2], 0.4);
  EXPECT_DOUBLE_EQ(tree.branchLength[3], 0.4);
  EXPECT_DOUBLE_EQ(tree.branchLength[4], 1.0);
  EXPECT_EQ(List(tree.leafNode, 3), (std::vector<unsigned>{2, 3, 4}));
  // The expected order goes through the sibling pairs, second child before first: children 3, 2 of
  // node 1, then children 4, 1 of the root, then the root. So each node comes after both of its
  // children.
  EXPECT_EQ(List(tree.upOrder, 5), (std::vector<unsigned>{3, 2, 4, 1, 0}));
  // The root is an internal node too but is left out of innerNodes, so a tree of 3 leaves has just
  // one entry.
  EXPECT_EQ(List(tree.innerNodes, 1), (std::vector<unsigned>{1}));
  EXPECT_EQ(tree.noDownNodes, 0u);
  EXPECT_STREQ(tree.nodeName[0], "Node #1");
  EXPECT_STREQ(tree.nodeName[4], "Node #5");
  EXPECT_EQ(Written(tree), kExample);

  // The reader without a result builds the same tree.
  PhylTree plain;
  FILE* f = tamsel_test::TextStream(kExample);
  plain.ReadPhyl(f);
  fclose(f);
  ASSERT_EQ(plain.noNodes, 5u);
  EXPECT_EQ(List(plain.parent, 5), List(tree.parent, 5));
  EXPECT_EQ(List(plain.firstChild, 5), List(tree.firstChild, 5));
  EXPECT_EQ(List(plain.secondChild, 5), List(tree.secondChild, 5));
  EXPECT_EQ(List(plain.upOrder, 5), List(tree.upOrder, 5));
  // Starts at 1 because the root has no branch above it. The lengths are compared exactly, since
  // both readers parse the same text.
  for (unsigned x = 1; x < 5; ++x) EXPECT_EQ(plain.branchLength[x], tree.branchLength[x]);
  EXPECT_EQ(Written(plain), kExample);
}

// The second read runs on a tree that already holds nodes. It has to replace them rather than add
// to them, or the written text would differ from the example.
TEST(TreePhyl, ReadingTwiceReplacesTheTree) {
  PhylTree tree;
  ASSERT_TRUE(Read(tree, kExample));
  ASSERT_TRUE(Read(tree, kExample));
  EXPECT_EQ(Written(tree), kExample);
}

TEST(TreePhyl, FirstLineWithOnlyTheCount) {
  std::string text = kExample;
  // Cuts the first line down to the bare count but keeps its newline. The written text still has
  // the full heading, so the words after the count do not come from the input.
  text.replace(0, text.find('\n'), "5");
  PhylTree tree;
  ASSERT_TRUE(Read(tree, text));
  EXPECT_EQ(Written(tree), kExample);
}

// Root ID 5, leaves IDs 1, 2 and 4: leaf ID 1 takes the root's place in the
// order, giving the columns ID 2, ID 4, ID 1.
TEST(TreePhyl, LeafOrderWhenRootIsNotIdOneAndIdOneIsALeaf) {
  // The root has to become index 0, and the leaf order comes out as if IDs 5 and 1 had traded
  // places: 5, 2, 3, 4, 1. Picking the leaves from that sequence gives 2, 4, 1, named b, d, a.
  const char text[] =
      "5\n"
      "1: 'a' 0\n"
      "2: 'b' 0\n"
      "3: 'c' 5\n"
      "4: 'd' 0\n"
      "5: 'root' 10\n"
      "\nEdges\n"
      "1: 5 3\n"
      "2: 3 1\n"
      "3: 3 2\n"
      "4: 5 4\n";
  PhylTree tree;
  std::string why;
  ASSERT_TRUE(Read(tree, text, &why)) << why;
  EXPECT_STREQ(tree.nodeName[0], "root");
  EXPECT_STREQ(tree.nodeName[tree.leafNode[0]], "b");
  EXPECT_STREQ(tree.nodeName[tree.leafNode[1]], "d");
  EXPECT_STREQ(tree.nodeName[tree.leafNode[2]], "a");
  EXPECT_STREQ(tree.nodeName[1], "c");
  // Node c has age 5 under a root of age 10, so its branch is 5 / 1000 = 0.005.
  EXPECT_DOUBLE_EQ(tree.branchLength[1], 0.005);
}

// Here the node that trades places with the root is internal: the sequence becomes 4, 2, 3, 1, 5.
// The leaves in it are still 2, 3, 5, so their columns keep the plain ID order b, c, e.
TEST(TreePhyl, LeafOrderWhenRootIsNotIdOneAndIdOneIsInternal) {
  const char text[] =
      "5\n"
      "1: 'inner' 5\n"
      "2: 'b' 0\n"
      "3: 'c' 0\n"
      "4: 'root' 10\n"
      "5: 'e' 0\n"
      "\nEdges\n"
      "1: 4 1\n"
      "2: 1 2\n"
      "3: 1 3\n"
      "4: 4 5\n";
  PhylTree tree;
  std::string why;
  ASSERT_TRUE(Read(tree, text, &why)) << why;
  EXPECT_STREQ(tree.nodeName[0], "root");
  EXPECT_STREQ(tree.nodeName[tree.leafNode[0]], "b");
  EXPECT_STREQ(tree.nodeName[tree.leafNode[1]], "c");
  EXPECT_STREQ(tree.nodeName[tree.leafNode[2]], "e");
}

// Spaces, tabs and commas all act as separators, both inside a name and between the fields of a
// line. A run of them within a name shrinks to one space, so a tab and a comma between a and b are
// read as "a b". An empty pair of quotes is a valid name and is stored as an empty string.
TEST(TreePhyl, NamesWithSeparatorRunsAndEmptyNames) {
  const char text[] =
      "5\n"
      "1: 'root' 10\n"
      "2: '' 5\n"
      "3: 'Homo sapiens' 0\n"
      "4: 'Homo,,sapiens  x' 0\n"
      "5:\t'a\t,b'\t0\n"
      "\nEdges\n"
      "1: 1 2\n"
      "2: 2 3\n"
      "3: 2 4\n"
      "4: 1 5\n";
  PhylTree tree;
  std::string why;
  ASSERT_TRUE(Read(tree, text, &why)) << why;
  EXPECT_STREQ(tree.nodeName[1], "");
  EXPECT_STREQ(tree.nodeName[2], "Homo sapiens");
  EXPECT_STREQ(tree.nodeName[3], "Homo sapiens x");
  EXPECT_STREQ(tree.nodeName[4], "a b");
}

// The ID on a node line, not its position, decides where the node is stored: the line for ID 3
// comes first, yet its name is found at index 2. The result is therefore the same as for the
// sorted example.
TEST(TreePhyl, NodeLinesOutOfOrderAreStoredById) {
  const char text[] =
      "5\n"
      "3: 'Node #3' 0.00\n"
      "1: 'Node #1' 1000.00\n"
      "2: 'Node #2' 400.00\n"
      "5: 'Node #5' 0.00\n"
      "4: 'Node #4' 0.00\n"
      "\nEdges (ID from to):\n"
      "1: 1 2\n2: 2 3\n3: 2 4\n4: 1 5\n";
  PhylTree tree;
  ASSERT_TRUE(Read(tree, text));
  EXPECT_EQ(Written(tree), kExample);
  EXPECT_STREQ(tree.nodeName[2], "Node #3");
}

// The first edge line that names a parent gives its first child and the next one its second child.
// Since edge 1 5 precedes 1 2, the root gets leaf 4 as first child and node 1 as second.
TEST(TreePhyl, EdgeLinesInTheOtherOrderSwapChildren) {
  const char text[] =
      "5 Nodes (ID name age):\n"
      "1: 'Node #1' 1000.00\n"
      "2: 'Node #2' 400.00\n"
      "3: 'Node #3' 0.00\n"
      "4: 'Node #4' 0.00\n"
      "5: 'Node #5' 0.00\n"
      "\nEdges (ID from to):\n"
      "1: 1 5\n"
      "2: 2 4\n"
      "3: 2 3\n"
      "4: 1 2\n";
  PhylTree tree;
  ASSERT_TRUE(Read(tree, text));
  EXPECT_EQ(tree.firstChild[0], 4u);
  EXPECT_EQ(tree.secondChild[0], 1u);
  EXPECT_EQ(tree.firstChild[1], 3u);
  EXPECT_EQ(tree.secondChild[1], 2u);
  // The order of the lists follows the children: second child 2 before first child 3 under node 1,
  // then 1 before 4 under the root.
  EXPECT_EQ(List(tree.upOrder, 5), (std::vector<unsigned>{2, 3, 1, 4, 0}));
  EXPECT_EQ(List(tree.innerNodes, 1), (std::vector<unsigned>{1}));
  // the root's first-child chain is now the leaf alone: age 1000 still
  std::string out = Written(tree);
  // Ages are rebuilt from branch lengths times 1000. The root's chain is leaf 4 at 1.0, giving
  // 1000.00, and node 1 reaches leaf 3 over 0.4, giving 400.00.
  EXPECT_NE(out.find("1: 'Node #1' 1000.00\n2: 'Node #2' 400.00\n"), std::string::npos) << out;
}

// Three nodes is the smallest tree the reader takes, as a count of 1 is refused below. The root is
// then the only internal node and both leaves hang on it.
TEST(TreePhyl, TwoLeafTree) {
  PhylTree tree;
  ASSERT_TRUE(Read(tree, "3\n1: 'r' 2\n2: 'x' 0\n3: 'y' 0\n\n\n1: 1 2\n2: 1 3\n"));
  EXPECT_EQ(tree.noLeaves, 2u);
  EXPECT_EQ(List(tree.leafNode, 2), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(List(tree.upOrder, 3), (std::vector<unsigned>{2, 1, 0}));
  EXPECT_EQ(tree.noDownNodes, 0u);
  EXPECT_DOUBLE_EQ(tree.branchLength[1], 0.002);
}

// Both children of the root are internal, so no internal node has a parent other than the root and
// the down list stays empty although the tree has two inner nodes.
TEST(TreePhyl, FourLeafTreeWithTwoInternalRootChildren) {
  const char text[] =
      "7\n1: 'r' 3\n2: 'a' 1\n3: 'b' 2\n4: 'l3' 0\n5: 'l4' 0\n6: 'l5' 0\n7: 'l6' 0\n\n\n"
      "1: 1 2\n2: 1 3\n3: 2 4\n4: 2 5\n5: 3 6\n6: 3 7\n";
  PhylTree tree;
  ASSERT_TRUE(Read(tree, text));
  EXPECT_EQ(List(tree.upOrder, 7), (std::vector<unsigned>{6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(List(tree.innerNodes, 2), (std::vector<unsigned>{2, 1}));
  EXPECT_EQ(tree.noDownNodes, 0u);
}

// The five leaves all carry the same name, which the reader accepts: names need not be unique,
// only IDs.
TEST(TreePhyl, FiveLeafCaterpillarDownOrder) {
  // root(1) -> 2, leaf 9; 2 -> 3, leaf 8; 3 -> 4, leaf 7; 4 -> leaves 5, 6
  const char text[] =
      "9\n1: 'r' 4\n2: 'a' 3\n3: 'b' 2\n4: 'c' 1\n5: 'l' 0\n6: 'l' 0\n7: 'l' 0\n8: 'l' 0\n"
      "9: 'l' 0\n\n\n1: 1 2\n2: 2 3\n3: 3 4\n4: 4 5\n5: 4 6\n6: 3 7\n7: 2 8\n8: 1 9\n";
  PhylTree tree;
  std::string why;
  ASSERT_TRUE(Read(tree, text, &why)) << why;
  // Sibling pairs from the deepest upwards: 5, 4 under node 3, then 6, 3 under node 2, 7, 2 under
  // node 1, 8, 1 under the root, and the root last.
  EXPECT_EQ(List(tree.upOrder, 9), (std::vector<unsigned>{5, 4, 6, 3, 7, 2, 8, 1, 0}));
  EXPECT_EQ(List(tree.innerNodes, 3), (std::vector<unsigned>{3, 2, 1}));
  ASSERT_EQ(tree.noDownNodes, 2u);  // L - 4 + 1
  // The down list holds the internal nodes whose parent is not the root, and runs the other way
  // from innerNodes: parent 2 comes before its child 3. Node 1 is missing because it hangs on the
  // root.
  EXPECT_EQ(List(tree.downOrder, 2), (std::vector<unsigned>{2, 3}));
}

TEST(TreePhyl, SwapExchangesLabels) {
  PhylTree tree;
  ASSERT_TRUE(Read(tree, kExample));
  // Swapping a node with itself must change nothing.
  tree.Swap(2, 2);
  EXPECT_EQ(Written(tree), kExample);
  // Node 1 is internal and node 4 is a leaf, so every reference to either label has to move: the
  // child links of the root, the parent links of nodes 2 and 3, and the entries in the traversal
  // lists. Length and name travel with the node.
  tree.Swap(1, 4);
  EXPECT_EQ(tree.firstChild[4], 2u);
  EXPECT_EQ(tree.secondChild[4], 3u);
  EXPECT_EQ(tree.parent[2], 4u);
  // Label 1 now belongs to a leaf, whose child entries hold noNodes, here 5, as the mark for no
  // child.
  EXPECT_EQ(tree.firstChild[1], 5u);
  EXPECT_EQ(tree.firstChild[0], 4u);
  EXPECT_EQ(tree.secondChild[0], 1u);
  EXPECT_DOUBLE_EQ(tree.branchLength[4], 0.6);
  EXPECT_STREQ(tree.nodeName[4], "Node #2");
  EXPECT_EQ(List(tree.upOrder, 5), (std::vector<unsigned>{3, 2, 1, 4, 0}));
  // A leaf keeps its column when its label changes: the third column was node 4 and is now node 1.
  EXPECT_EQ(List(tree.leafNode, 3), (std::vector<unsigned>{2, 3, 1}));
  EXPECT_EQ(List(tree.innerNodes, 1), (std::vector<unsigned>{4}));
}

TEST(TreePhyl, NewickConsumesOneLine) {
  FILE* f = tamsel_test::TextStream("((a,b),c);\nsecond\n");
  PhylTree tree;
  tree.ReadNewick(f);
  char rest[32] = {0};
  // Getting the second line whole shows that ReadNewick took the first one including its newline
  // and nothing beyond it.
  ASSERT_NE(fgets(rest, sizeof rest, f), nullptr);
  EXPECT_STREQ(rest, "second\n");
  EXPECT_EQ(tree.noNodes, 0u);
  EXPECT_EQ(tree.firstChild, nullptr);
  char text[] = "((a,b),c);";
  tree.ReadNewick(text);
  EXPECT_EQ(tree.noNodes, 0u);
  fclose(f);
}

// The text is a std::string and not a char pointer because some cases hold NUL bytes, which would
// end a C string early.
struct BadFile {
  const char* label;
  std::string text;
  const char* reason;  // a part of the message
};

TEST(TreePhyl, MalformedFilesAreRefusedWithTheirReason) {
  // Built with an explicit length, since a literal holding only a NUL would add nothing when
  // appended as a C string.
  const std::string nul(1, '\0');
  // A valid node part for five nodes, including the two lines that are read and ignored, so a case
  // only has to append its edges.
  const std::string nodes5 =
      "5\n1: 'r' 10\n2: 'a' 5\n3: 'b' 0\n4: 'c' 0\n5: 'd' 0\n\nEdges\n";
  const std::string good_edges = "1: 1 2\n2: 2 3\n3: 2 4\n4: 1 5\n";
  // Where a file could fail in several ways, the rest is kept valid so that the expected reason is
  // the one met. In the cycle case, IDs 2 and 3 have equal ages, so the branches between them are
  // 0 and not negative. The huge count must end in a missing line message although only one node
  // line follows.
  const std::vector<BadFile> cases = {
      {"empty file", "", "missing node count"},
      {"no count", "Nodes\n", "does not start with the node count"},
      {"even count", "4\n", "is not an odd number"},
      {"count one", "1\n1: 'a' 0\n\n\n", "is not an odd number"},
      {"negative count", "-5\n", "is not an odd number"},
      {"missing node lines", "5\n1: 'r' 10\n2: 'a' 5\n", "missing node line"},
      {"no colon", "3\n1 'r' 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n", "ID and a colon"},
      {"bad id", "3\nx: 'r' 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n", "ID and a colon"},
      {"id out of range", "3\n1: 'r' 1\n4: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n",
       "node ID 4 is not between 1 and 3"},
      {"id zero", "3\n0: 'r' 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n", "is not between"},
      {"repeated id", "3\n1: 'r' 1\n1: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n", "given twice"},
      {"no name", "3\n1:\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n", "has no name"},
      {"no opening quote", "3\n1: r' 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n",
       "does not start with a quote"},
      {"separator after quote", "3\n1: ' r' 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n",
       "starts with a separator"},
      {"no closing quote", "3\n1: 'r 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n",
       "no closing quote"},
      {"long name", "3\n1: '" + std::string(256, 'x') + "' 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n",
       "longer than 255"},
      {"no age", "3\n1: 'r'\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n", "has no age"},
      {"missing ignored lines", "3\n1: 'r' 1\n2: 'a' 0\n3: 'b' 0\n", "line before the edges"},
      {"missing edge line", nodes5 + "1: 1 2\n2: 2 3\n3: 2 4\n", "missing edge line"},
      {"short edge line", nodes5 + "1: 1 2\n2: 2 3\n3: 2\n4: 1 5\n", "needs an edge number"},
      {"edge id out of range", nodes5 + "1: 1 2\n2: 2 3\n3: 2 6\n4: 1 5\n", "not both between"},
      {"two parents", nodes5 + "1: 1 2\n2: 2 3\n3: 1 3\n4: 1 5\n", "has two parents"},
      {"three children", nodes5 + "1: 1 2\n2: 1 3\n3: 1 4\n4: 1 5\n", "more than two children"},
      {"one child", nodes5 + "1: 1 2\n2: 2 3\n3: 3 4\n4: 1 5\n", "only one child"},
      {"cycle", "5\n1: 'r' 10\n2: 'a' 10\n3: 'b' 10\n4: 'c' 0\n5: 'd' 0\n\n\n"
                "1: 2 3\n2: 3 2\n3: 2 4\n4: 3 5\n",
       "not reachable"},
      {"negative branch", "5\n1: 'r' 10\n2: 'a' 11\n3: 'b' 0\n4: 'c' 0\n5: 'd' 0\n\n\n" + good_edges,
       "negative or undefined length"},
      {"nan age", "5\n1: 'r' nan\n2: 'a' 5\n3: 'b' 0\n4: 'c' 0\n5: 'd' 0\n\n\n" + good_edges,
       "negative or undefined length"},
      {"long line", "3 " + std::string(2100, 'x') + "\n1: 'r' 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n",
       "line 1: line longer than 2046"},
      {"huge count", "2147483647\n1: 'r' 1\n", "missing node line"},
      // A NUL byte neither hides the rest of its line nor cuts a name short.
      {"NUL hiding an overlong line", "5\n1: 'r' 10" + nul + std::string(2100, ' ') + "2: 'a' 5\n3: 'b' 0\n",
       "tree file line 2: holds a NUL byte"},
      {"NUL in a name", "3\n1: 'r' 1\n2: 'a" + nul + "b' 0\n3: 'c' 0\n\n\n1: 1 2\n2: 1 3\n",
       "tree file line 3: holds a NUL byte"},
      {"NUL in a line read and ignored", "3\n1: 'r' 1\n2: 'a' 0\n3: 'b' 0\n\n" + nul + "Edges\n1: 1 2\n2: 1 3\n",
       "tree file line 6: holds a NUL byte"},
      {"NUL in the first line", nul + "3\n", "tree file line 1: holds a NUL byte"},
  };
  // A fresh tree is used for each case, so nothing left by an earlier one can hide a failure. The
  // checks are EXPECT and carry the label, so one wrong case does not stop the others.
  for (const BadFile& c : cases) {
    PhylTree tree;
    std::string why;
    EXPECT_FALSE(Read(tree, c.text, &why)) << c.label;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.label << ": " << why;
    // A refused file leaves the empty tree: counts 0 and array pointers null, even when the fault
    // only shows in the edges, after all node lines have been read.
    EXPECT_EQ(tree.noNodes, 0u) << c.label;
    EXPECT_EQ(tree.noLeaves, 0u) << c.label;
    EXPECT_EQ(tree.firstChild, nullptr) << c.label;
    EXPECT_EQ(tree.nodeName, nullptr) << c.label;
    EXPECT_EQ(tree.noDownNodes, 0u) << c.label;
    // The reader without a result leaves the empty tree as well.
    PhylTree plain;
    FILE* f = tamsel_test::TextStream(c.text);
    plain.ReadPhyl(f);
    fclose(f);
    EXPECT_EQ(plain.noNodes, 0u) << c.label;
    EXPECT_EQ(plain.noLeaves, 0u) << c.label;
    EXPECT_EQ(plain.firstChild, nullptr) << c.label;
    EXPECT_EQ(plain.nodeName, nullptr) << c.label;
  }
}

TEST(TreePhyl, LineOfExactly2046CharactersFits) {
  // 2045 characters and the newline make one piece
  std::string first = "3 ";
  // The prefix has 2 characters, so 2043 more make 2045, and the newline brings the line to the
  // limit of 2046.
  first += std::string(2045 - first.size(), 'x');
  std::string text = first + "\n1: 'r' 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3\n";
  PhylTree tree;
  std::string why;
  EXPECT_TRUE(Read(tree, text, &why)) << why;
  // the final edge line without its newline is fine too
  text = "3\n1: 'r' 1\n2: 'a' 0\n3: 'b' 0\n\n\n1: 1 2\n2: 1 3";
  EXPECT_TRUE(Read(tree, text, &why)) << why;
  // what follows the last edge line is not read, NUL bytes included
  EXPECT_TRUE(Read(tree, text + "\n" + std::string(4096, '\0'), &why)) << why;
}

// The carriage return is left at the end of each line, after ages and edge IDs alike, and must not
// count as part of them. The line between nodes and edges is then not quite empty, which does not
// matter since it is ignored.
TEST(TreePhyl, CarriageReturnLineEndsRead) {
  const char text[] =
      "3 Nodes\r\n1: 'r' 1\r\n2: 'a' 0\r\n3: 'b' 0\r\n\r\nEdges\r\n1: 1 2\r\n2: 1 3\r\n";
  PhylTree tree;
  std::string why;
  ASSERT_TRUE(Read(tree, text, &why)) << why;
  EXPECT_EQ(tree.noLeaves, 2u);
}
