// The search worker: answers one match request at a time.
import { handleMatchRequest, type MatchRequest } from './matchProtocol';

self.onmessage = (e: MessageEvent<MatchRequest>) => {
  self.postMessage(handleMatchRequest(e.data));
};
