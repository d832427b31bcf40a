// SPDX-License-Identifier: MIT
/* Baseline: the least a dynamically linked C program costs to start and exit. */
int main(void)
{
    return 0;
}
