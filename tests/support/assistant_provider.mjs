// A web assistant's side of OAuth for the MCP SDK's client, kept in memory as an assistant keeps
// it for its person: the SDK hands it the approval page's address (`authorizationUrl`), which the
// test then opens or follows itself.
export class AssistantProvider {
  constructor(name, redirectUrl) {
    this.redirectUrl = redirectUrl;
    this.clientMetadata = { client_name: name, redirect_uris: [redirectUrl],
      grant_types: ['authorization_code', 'refresh_token'], response_types: ['code'], token_endpoint_auth_method: 'none' };
    this.saved = {};
    this.authorizationUrl = null;
  }
  state() { return 'story-state'; }
  clientInformation() { return this.saved.client; }
  saveClientInformation(info) { this.saved.client = info; }
  tokens() { return this.saved.tokens; }
  saveTokens(tokens) { this.saved.tokens = tokens; }
  redirectToAuthorization(url) { this.authorizationUrl = url; }
  saveCodeVerifier(verifier) { this.saved.verifier = verifier; }
  codeVerifier() { return this.saved.verifier; }
}
