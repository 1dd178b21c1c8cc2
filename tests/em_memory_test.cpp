// Peak memory of the posterior arrays and an expectation step for a data set
// of 700 genes, 20 leaves, 7,000 gene entries and 5 x 4 rate categories.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <vector>

#include "data/Alignment.h"
#include "em/EM.h"
#include "support/engine_fixture.h"
#include "tree/PhylTree.h"

TEST(PosteriorMemory, SevenHundredGenesStayWellUnderOneGigabyte) {
    const unsigned leaves = 20, genes = 700, entriesPerGene = 10;
    PhylTree tree;
    Alignment aln;
    EM em;
    srand(12345);
    tree.BuildTree(leaves, 0.5);
    aln.Allocate(leaves, genes);
    std::vector<char> states(leaves);
    // Ten distinct patterns per gene, each pattern shared by a few genes.
    for (unsigned g = 0; g < genes; g++)
        for (unsigned e = 0; e < entriesPerGene; e++) {
            unsigned id = (g * 7 + e * 131) % 2000;
            for (unsigned j = 0; j < leaves; j++)
                states[j] = (char)((id >> (j % 11)) & 1);
            states[e % leaves] = (char)(e & 1);
            states[(e + 3) % leaves] = 1;
            states[leaves - 1] = (char)((g + e) & 1);
            for (unsigned c = 0; c <= e % 3; c++)
                aln.AddPattern(states.data(), g);
        }
    size_t entries = 0;
    for (unsigned g = 0; g < genes; g++)
        entries += aln.genes[g].noPatterns;
    ASSERT_GE(entries, 6000u);

    em.allocate(tree.noNodes, genes);
    tamsel_test::SetModelValues(em.model, {0.4, 0.7, 0.9, 0.1, 0.5, 0.2});
    em.lossDist.SetNoCategories(4);
    em.lossDist.RenderDiscrete(0.8);
    em.gainDist.SetNoCategories(5);
    em.gainDist.RenderDiscrete(1.2, 0.2);

    tamsel_test::Posteriors post(em, aln);
    ASSERT_TRUE(post.ok());
    size_t bytes = (post.alpha.noSlots * 20 * 4 * tree.noNodes + post.beta.noSlots * 20 * 2 * tree.noNodes +
                    post.wk.noSlots * 20) * sizeof(double);
    EXPECT_LT(bytes, 400u * 1024 * 1024);
    ASSERT_TRUE(post.EStep(aln, tree));
    EXPECT_TRUE(std::isfinite(em.logLikelihood));

#if !TAMSEL_SANITIZED
    struct rusage usage;
    ASSERT_EQ(0, getrusage(RUSAGE_SELF, &usage));
    // ru_maxrss is in kilobytes on Linux.
    EXPECT_LT((double)usage.ru_maxrss, 600.0 * 1024) << "peak resident set in KB";
#endif
}
