// Host names of the services the Ship view sends the user to. The paths and query keys belong
// to each service's own pages; only these hosts are ours to choose.
export interface ShipHosts {
  github: string;
  vercel: string;
  netlify: string;
  render: string;
  railway: string;
  cloudflare: string;
}

export const SHIP_HOSTS: Readonly<ShipHosts> = Object.freeze({
  github: 'github.com',
  vercel: 'vercel.com',
  netlify: 'app.netlify.com',
  render: 'render.com',
  railway: 'railway.com',
  cloudflare: 'dash.cloudflare.com',
});
