// The user's browser for the sign-in scenarios: the program hands it the authorization
// page's address, and, as the suite's authorization server signs the user in without a
// form, opening the page is following its redirects to the program's answer address.
const address = process.argv.at(-1);
try {
  const answer = await fetch(address, { redirect: "follow" });
  await answer.text();
  process.exit(0);
} catch (error) {
  console.error(`browser: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(1);
}
